#include "platform/result/expected.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace platform {
namespace {

Expected<std::string, std::string> pick(bool ok) {
  if (ok) return std::string("value");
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
  std::unique_ptr<int> taken = std::move(p).value();
  EXPECT_EQ(*taken, 7);
  Expected<void, std::string> ok;
  Expected<void, std::string> err = unexpected(std::string("no"));
  EXPECT_TRUE(ok);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "no");
}

}  // namespace
}  // namespace platform
