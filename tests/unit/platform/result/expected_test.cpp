/*
 * Tests Expected: value and error stay apart even when both sides have the same type, along with
 * move-only values, void, chaining with and_then, error mapping with transform_error, and the
 * gtest printer. half() is the chained step: it halves even numbers and fails on odd ones with a
 * text that names the number.
 */
#include "platform/result/expected.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <system_error>

#include "support/expected.hpp"

namespace platform {
namespace {

Expected<std::string, std::string> pick(bool ok) {
  if (ok) return std::string("value");
  // unexpected() marks the string as the error side; without it the same string type would build a
  // value.
  return unexpected(std::string("error"));
}

TEST(Expected, SameTypeOnBothSidesStaysDistinct) {
  auto good = pick(true);
  auto bad = pick(false);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, "value");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "error");
}

TEST(Expected, MovesOnlyValuesAndVoid) {
  Expected<std::unique_ptr<int>, int> p = std::make_unique<int>(7);
  // value() on an rvalue moves the unique_ptr out, which a copy could not do.
  std::unique_ptr<int> taken = std::move(p).value();
  EXPECT_EQ(*taken, 7);
  // A default-built Expected<void, E> is a success.
  Expected<void, std::string> ok;
  Expected<void, std::string> err = unexpected(std::string("no"));
  EXPECT_TRUE(ok);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "no");
}

Expected<int, std::string> half(int n) {
  if (n % 2 != 0) return unexpected(std::to_string(n) + " is odd");
  return n / 2;
}

TEST(Expected, AndThenChainsUntilTheFirstError) {
  // 12 halves to 6 and then to 3.
  EXPECT_EQ(*half(12).and_then(half), 3);
  // 12 halves to 6, then to 3, then the third step finds 3 odd, and the error passes through to
  // the end.
  EXPECT_EQ(half(12).and_then(half).and_then(half).error(), "3 is odd");

  int calls = 0;
  const Expected<int, std::string> failed = half(5);
  const auto after = failed.and_then([&](int n) {
    ++calls;
    return half(n);
  });
  EXPECT_EQ(after.error(), "5 is odd");
  // On an error, and_then returns the same error and never calls the step.
  EXPECT_EQ(calls, 0);

  Expected<std::unique_ptr<int>, std::string> owned = std::make_unique<int>(8);
  // An rvalue and_then hands the held unique_ptr to the step by move.
  const auto moved = std::move(owned).and_then(
      [](std::unique_ptr<int> p) -> Expected<int, std::string> { return half(*p); });
  EXPECT_EQ(*moved, 4);
}

TEST(Expected, VoidAndThenRunsTheNextStepOnlyAfterSuccess) {
  const Expected<void, std::string> ok;
  const Expected<void, std::string> failed = unexpected(std::string("closed"));
  // A void success gives the step no argument, so the step takes none.
  auto next = [] { return half(6); };
  EXPECT_EQ(*ok.and_then(next), 3);
  EXPECT_EQ(failed.and_then(next).error(), "closed");
}

TEST(Expected, TransformErrorWrapsTheErrorAndKeepsTheValue) {
  struct Wrapped {
    std::string why;
  };
  auto wrap = [](const std::string& e) { return Wrapped{"wrapped: " + e}; };
  const Expected<int, Wrapped> kept = half(4).transform_error(wrap);
  EXPECT_EQ(*kept, 2);
  // 4 is even, so its value 2 passes through untouched; 3 is odd, so only its error is wrapped.
  EXPECT_EQ(half(3).transform_error(wrap).error().why, "wrapped: 3 is odd");

  const Expected<void, std::string> ok;
  const Expected<void, std::string> failed = unexpected(std::string("closed"));
  EXPECT_TRUE(ok.transform_error(wrap));
  EXPECT_EQ(failed.transform_error(wrap).error().why, "wrapped: closed");
  Expected<std::string, std::string> moved = unexpected(std::string("gone"));
  EXPECT_EQ(std::move(moved).transform_error(wrap).error().why, "wrapped: gone");
}

TEST(ExpectedPrinter, ShowsTheValueOrTheMessageOfAnyErrorType) {
  struct Refused {
    std::string message() const { return "refused: busy"; }
  };
  using ::testing::PrintToString;
  // The printer shows a bare value, "success" for void, or "error: " followed by the error's
  // message(), which works both for a type with a message() member and for std::error_code.
  EXPECT_EQ(PrintToString(Expected<int, Refused>(3)), "3");
  EXPECT_EQ(PrintToString(Expected<void, Refused>()), "success");
  EXPECT_EQ(PrintToString(Expected<int, Refused>(unexpected(Refused{}))), "error: refused: busy");
  EXPECT_EQ(PrintToString(half(3)), "error: 3 is odd");
  const Expected<void, std::error_code> denied =
      unexpected(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(PrintToString(denied), "error: Permission denied");
  // succeeded() from test support turns an error into a failing assertion result whose message
  // starts with "failed: ".
  EXPECT_EQ(test_support::succeeded(half(3)).message(), std::string("failed: 3 is odd"));
}

}  // namespace
}  // namespace platform
