/*
 * Tests value parsing on two levels. parse_i64, parse_u64 and parse_f64 turn text into numbers and
 * return an Expected whose error is a fixed reason string. ValueParser wraps such parsing with
 * range checks, exact word lists, word-to-value mappings and custom checks, and reports failures
 * as a ValueError with a kind and a message. These reason strings are the ones the CLI quotes
 * after an invalid value in its error text.
 */
#include "platform/cli/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform::cli {
namespace {

// An optional sign followed by decimal digits, over the full int64 range. The minimum parses even
// though it has no positive counterpart.
TEST(ParseI64, AcceptsSignedDecimalsAndNamesEachFailure) {
  EXPECT_EQ(*parse_i64("42"), 42);
  EXPECT_EQ(*parse_i64("+7"), 7);
  EXPECT_EQ(*parse_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(*parse_i64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  struct Case {
    const char* text;
    const char* reason;
  };
  // Empty text has its own reason. A bare sign, a decimal point, a leading space or a hex prefix
  // each count as a bad digit. Overflow is split by sign into "too large" and "too small", and a
  // very long run of digits still reports overflow rather than a digit error.
  const Case failures[] = {
      {"", "cannot parse integer from empty string"},
      {"-", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {"1.0", "invalid digit found in string"},
      {" 1", "invalid digit found in string"},
      {"0x10", "invalid digit found in string"},
      {"9223372036854775808", "number too large to fit in target type"},
      {"-9223372036854775809", "number too small to fit in target type"},
      {"99999999999999999999999", "number too large to fit in target type"},
  };
  for (const auto& f : failures) {
    auto parsed = parse_i64(f.text);
    ASSERT_FALSE(parsed) << f.text;
    EXPECT_EQ(parsed.error(), f.reason) << f.text;
  }
}

// '+' is accepted, but '-' is a bad digit even in "-1". The u64 maximum parses and one more
// overflows.
TEST(ParseU64, RejectsSignsOtherThanPlus) {
  EXPECT_EQ(*parse_u64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(*parse_u64("+3"), 3u);
  EXPECT_EQ(parse_u64("-1").error(), "invalid digit found in string");
  EXPECT_EQ(parse_u64("18446744073709551616").error(), "number too large to fit in target type");
}

// An optional sign is accepted, digits may be missing on either side of the point, and exponents
// are allowed. Infinity and NaN words are matched without regard to case. Overflow to infinity and
// underflow to zero are results, not errors.
TEST(ParseF64, AcceptsTheUsualFormsOnly) {
  EXPECT_EQ(*parse_f64("1.5"), 1.5);
  EXPECT_EQ(*parse_f64("2.5e1"), 25.0);
  EXPECT_EQ(*parse_f64("-.5"), -0.5);
  EXPECT_EQ(*parse_f64("5."), 5.0);
  EXPECT_EQ(*parse_f64("+3"), 3.0);
  EXPECT_EQ(*parse_f64("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(*parse_f64("1e-400"), 0.0);
  EXPECT_EQ(*parse_f64("-Infinity"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(*parse_f64("INF"), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(*parse_f64("NaN")));
  EXPECT_EQ(parse_f64("").error(), "cannot parse float from empty string");
  // Every rejected form shares one reason: a lone point, an exponent without a mantissa or digits,
  // a comma, a hex float, whitespace, a partial word or an underscore.
  for (const char* bad : {".", "e5", "1e", "1e+", "abc", "1,5", "0x1p3", " 1", "infinit", "1_0"}) {
    auto parsed = parse_f64(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error(), "invalid float literal") << bad;
  }
}

TEST(ValueParser, RangedIntegerReportsTheRange) {
  // integer(1, 2) checks an inclusive range. Text that parses but falls outside it, such as 3 or
  // -1, fails as Invalid with "<text> is not in lo..=hi". Text that does not parse carries
  // parse_i64's reason.
  const auto parser = ValueParser::integer(1, 2);
  EXPECT_EQ(std::get<std::int64_t>(*parser.parse("2")), 2);
  auto out_of_range = parser.parse("3");
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().kind(), ValueError::Kind::Invalid);
  EXPECT_EQ(out_of_range.error().message(), "3 is not in 1..=2");
  EXPECT_EQ(parser.parse("-1").error().message(), "-1 is not in 1..=2");
  EXPECT_EQ(parser.parse("x").error().message(), "invalid digit found in string");
  // integer_of<std::uint32_t> takes its bounds from the type, so one past its maximum is a range
  // error and not an overflow.
  EXPECT_EQ(ValueParser::integer_of<std::uint32_t>().parse("4294967296").error().message(),
            "4294967296 is not in 0..=4294967295");
}

TEST(ValueParser, WordListsMatchExactlyAndMayMapToValues) {
  // one_of matches exactly: "On" differs in case and "o" is only a prefix, so both fail as
  // NotPossible rather than Invalid.
  const auto words = ValueParser::one_of(std::vector<std::string>{"off", "on"});
  EXPECT_EQ(std::get<std::string>(*words.parse("on")), "on");
  EXPECT_EQ(words.parse("On").error().kind(), ValueError::Kind::NotPossible);
  EXPECT_EQ(words.parse("o").error().kind(), ValueError::Kind::NotPossible);

  // one_of_mapped compares text, not numbers, so "1.0" is rejected even though it equals 1.0. Its
  // possible values keep the order given.
  const auto rates = ValueParser::one_of_mapped({{"0.1", Value{0.1}}, {"1", Value{1.0}}});
  EXPECT_EQ(std::get<double>(*rates.parse("0.1")), 0.1);
  EXPECT_FALSE(rates.parse("1.0"));
  ASSERT_EQ(rates.possible_values().size(), 2u);
  EXPECT_EQ(rates.possible_values()[1].name, "1");
}

TEST(ValueParser, CustomCheckPassesItsReasonOn) {
  // A custom check's own error string becomes the ValueError message unchanged.
  const auto short_name = ValueParser::custom([](std::string_view text) {
    if (text.size() > 3)
      return platform::Expected<Value, std::string>(platform::unexpected(std::string("too long")));
    return platform::Expected<Value, std::string>(Value{std::string(text)});
  });
  EXPECT_EQ(std::get<std::string>(*short_name.parse("abc")), "abc");
  EXPECT_EQ(short_name.parse("abcd").error().message(), "too long");
}

}  // namespace
}  // namespace platform::cli
