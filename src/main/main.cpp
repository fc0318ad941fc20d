#include <cstdio>

#include "main/command_line.hpp"

int main(int argc, char** argv) {
  auto command_line = orvane::main::parse_command_line(argc, argv);
  if (!command_line) {
    const auto& exit = command_line.error();
    std::FILE* stream = exit.to_stderr ? stderr : stdout;
    std::fwrite(exit.text.data(), 1, exit.text.size(), stream);
    std::fflush(stream);
    return exit.status;
  }
  return 0;
}
