// Floating-point to unsigned integer conversion that never overflows: the fraction is
// truncated toward zero, values beyond the type's range stop at its ends, and NaN gives 0.
// Wire fields built from configured rates use it, so an odd rate gives a bounded field
// rather than undefined behaviour.
#pragma once

#include <concepts>
#include <limits>

namespace platform::numeric {

template <std::unsigned_integral T>
constexpr T saturating_cast(double value) {
  if (!(value > 0.0)) return 0;  // also NaN
  constexpr T max = std::numeric_limits<T>::max();
  if (value >= static_cast<double>(max)) return max;
  return static_cast<T>(value);
}

}  // namespace platform::numeric
