#include "platform/text/words.hpp"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

using Words = std::vector<std::string>;

TEST(SplitWhitespace, RunsOfAnyWhiteSpaceSeparateWords) {
  EXPECT_EQ(split_whitespace("a b"), (Words{"a", "b"}));
  EXPECT_EQ(split_whitespace("  a \t\n\v\f\r b  "), (Words{"a", "b"}));
  EXPECT_EQ(split_whitespace(""), Words{});
  EXPECT_EQ(split_whitespace(" \t "), Words{});
  // Every white space above ASCII: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
  // U+202F, U+205F, U+3000.
  const char* const spaces[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2005", "\u200a",
                                "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  for (const char* space : spaces) {
    EXPECT_EQ(split_whitespace(std::string("a") + space + "b" + space), (Words{"a", "b"})) << space;
  }
}

TEST(SplitWhitespace, EverythingElseBelongsToAWord) {
  // Quotes and backslashes are ordinary; so are zero-width and other non-space characters.
  EXPECT_EQ(split_whitespace(R"("a b" c\ d)"), (Words{"\"a", "b\"", "c\\", "d"}));
  EXPECT_EQ(split_whitespace("a\u200bb \u00e9\u3001"), (Words{"a\u200bb", "\u00e9\u3001"}));
  // Malformed UTF-8 is kept byte for byte; an over-long encoding of a space is no space.
  EXPECT_EQ(split_whitespace("\xff\xc2 \xc0\xa0x"), (Words{"\xff\xc2", "\xc0\xa0x"}));
}

TEST(TrimWhiteSpace, CutsUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_white_space("  info \t"), "info");
  EXPECT_EQ(trim_white_space("\u00a0\u3000led 1 on\u2028"), "led 1 on");
  EXPECT_EQ(trim_white_space(" a \u00a0 b "), "a \u00a0 b");
  EXPECT_EQ(trim_white_space(" \t\u0085 "), "");
  EXPECT_EQ(trim_white_space(""), "");
  // Malformed bytes are no white space, and a trailing one is kept whole.
  EXPECT_EQ(trim_white_space(" \xc2"), "\xc2");
  EXPECT_EQ(trim_white_space("x\xe3\x80 "), "x\xe3\x80");
}

}  // namespace
}  // namespace platform::text
