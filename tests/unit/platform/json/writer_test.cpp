#include "platform/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform::json {
namespace {

std::string num(double v) {
  std::string s;
  append_number(s, v);
  return s;
}

TEST(JsonNumber, FollowsTheNumberRuleAtItsEdges) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {500.0, "500.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {9.99e-6, "9.99e-6"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1.234e15, "1234000000000000.0"},
      {9.999999999999998e15, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {123.456, "123.456"},
      {4.378601074218750e-07, "4.37860107421875e-7"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(num(c.value), c.text) << c.text;
}

TEST(JsonNumber, ShortestDigitsReadBack) {
  for (double v : {0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0 * 1e-3, 123456.789e3}) {
    EXPECT_EQ(std::strtod(num(v).c_str(), nullptr), v) << num(v);
  }
  EXPECT_EQ(num(0.1 + 0.2), "0.30000000000000004");
}

TEST(PlainNumber, HasNoExponentAndNoPointForWholeValues) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {500.0, "500"},      {0.1, "0.1"},
      {1e-7, "0.0000001"}, {1e20, "100000000000000000000"},
      {-0.0, "-0"},        {2.5, "2.5"},
      {1600.0, "1600"},    {296.2962962962963, "296.2962962962963"},
      {0.0, "0"},          {1e16, "10000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_number(c.value), c.text);
}

TEST(JsonString, EscapesQuotesBackslashesAndControls) {
  std::string s;
  append_string(s, std::string("a\"b\\c\n\t\r\b\f\x01\x1f\x7f\xc3\xa9", 15));
  EXPECT_EQ(s, "\"a\\\"b\\\\c\\n\\t\\r\\b\\f\\u0001\\u001f\x7f\xc3\xa9\"");
  s.clear();
  append_string(s, std::string_view("\0", 1));
  EXPECT_EQ(s, "\"\\u0000\"");
}

void write_sample(Writer& w) {
  w.begin_object();
  w.key("a").integer(-1);
  w.key("b").begin_array().number(1.0).null().boolean(true).end_array();
  w.key("empty_o").begin_object().end_object();
  w.key("empty_a").begin_array().end_array();
  w.key("a").string("dup");
  w.key("n").begin_object().key("x").unsigned_integer(18446744073709551615ull).end_object();
  w.end_object();
}

TEST(JsonWriter, CompactHasNoWhiteSpaceAndKeepsDuplicateKeys) {
  Writer w;
  write_sample(w);
  EXPECT_EQ(w.str(), R"({"a":-1,"b":[1.0,null,true],"empty_o":{},"empty_a":[],"a":"dup",)"
                     R"("n":{"x":18446744073709551615}})");
}

TEST(JsonWriter, PrettyIndentsTwoSpacesWithoutFinalLineEnd) {
  Writer w(Layout::Pretty);
  write_sample(w);
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"a\": -1,\n"
            "  \"b\": [\n"
            "    1.0,\n"
            "    null,\n"
            "    true\n"
            "  ],\n"
            "  \"empty_o\": {},\n"
            "  \"empty_a\": [],\n"
            "  \"a\": \"dup\",\n"
            "  \"n\": {\n"
            "    \"x\": 18446744073709551615\n"
            "  }\n"
            "}");
}

TEST(JsonWriter, RawNestsAPrettyDocumentAtTheCurrentDepth) {
  Writer inner(Layout::Pretty);
  inner.begin_object().key("k").integer(1).end_object();
  Writer w(Layout::Pretty);
  w.begin_array().raw(inner.str()).end_array();
  EXPECT_EQ(w.str(), "[\n  {\n    \"k\": 1\n  }\n]");
}

}  // namespace
}  // namespace platform::json
