#include <cstdio>

#include "main/version.hpp"

int main() {
  std::printf("orvane %.*s\n", static_cast<int>(orvane::version().size()),
              orvane::version().data());
  return 0;
}
