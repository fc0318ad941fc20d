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

TEST(DebugQuoted, EscapesCombiningMarksAndUnprintableCharacters) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      // Printable text beyond ASCII stays as it is.
      {"\u00e9 \u4e2d\u6587 \U0001F600", "\"\u00e9 \u4e2d\u6587 \U0001F600\""},
      // Combining marks, wherever they stand.
      {"e\u0301", R"("e\u{301}")"},
      {"\u0301x\u20dd", R"("\u{301}x\u{20dd}")"},
      // C1 controls, format characters, separators, private use, unassigned.
      {"\u0085\u00a0\u00ad\u200b\u200d\u2028\u3000",
       R"("\u{85}\u{a0}\u{ad}\u{200b}\u{200d}\u{2028}\u{3000}")"},
      {"\ue000\U0010FFFD", R"("\u{e000}\u{10fffd}")"},
      {"\u0378", R"("\u{378}")"},
      // Bytes that are not UTF-8.
      {"a\xff"
       "b\xc3",
       R"("a\xffb\xc3")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out) << c.in;
}

TEST(EscapeUnprintable, EscapesAsTheDebugFormSaveQuotesAndBackslashes) {
  // For values shown inside quotes of their own: no raw control character, no added quotes.
  EXPECT_EQ(escape_unprintable(std::string("fw.dat\0evil\x1b\n", 13)), R"(fw.dat\0evil\u{1b}\n)");
  EXPECT_EQ(escape_unprintable("it's \"a\\b\" caf\xc3\xa9 \xff"),
            "it's \"a\\b\" caf\xc3\xa9 \\xff");
  EXPECT_EQ(escape_unprintable(""), "");
}

}  // namespace
}  // namespace platform::text
