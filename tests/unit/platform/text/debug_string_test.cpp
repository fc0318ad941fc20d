#include "platform/text/debug_string.hpp"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(DebugQuoted, EscapesLikeAStringLiteral) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"Bluetooth is off.", R"("Bluetooth is off.")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"l1\nl2\tx\r", R"("l1\nl2\tx\r")"},
      {std::string("\0\x01\x1b\x7f", 4), R"("\0\u{1}\u{1b}\u{7f}")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out);
}

}  // namespace
}  // namespace platform::text
