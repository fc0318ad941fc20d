/*
 * Checks saturating_cast from double to unsigned integers. Fractions are truncated toward zero,
 * and negatives and NaN become 0. Anything above the type's top, infinity included, becomes its
 * maximum, and the cast also works in constant expressions.
 */
#include "platform/numeric/saturate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace platform::numeric {
namespace {

TEST(SaturatingCast, TruncatesAndStopsAtTheEnds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double in;
    std::uint16_t out;
  } cases[] = {
      {0.0, 0},          {2.9, 2},         {-0.5, 0},        {-7.0, 0},      {nan, 0},
      {65534.99, 65534}, {65535.0, 65535}, {65536.0, 65535}, {1e300, 65535}, {inf, 65535},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating_cast<std::uint16_t>(c.in), c.out) << c.in;
  // 255.5 lies past the uint8 maximum only by its fraction, so truncation and clamping both give
  // 255.
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.5), 255);
  EXPECT_EQ(saturating_cast<std::uint64_t>(1e30), std::numeric_limits<std::uint64_t>::max());
  static_assert(saturating_cast<std::uint8_t>(12.7) == 12);
}

}  // namespace
}  // namespace platform::numeric
