/*
 * Checks requested sensor rates against the permitted tables. `validate_fs` compares a
 * floating-point rate within a tolerance, while `PpgConfig::set_rates` needs exact matches for
 * both PPG values and stores nothing unless both pass. Error messages list the permitted values in
 * table order.
 */
#include "device/rate_validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "device/hardware.hpp"
#include "platform/json/writer.hpp"

namespace orvane::device {

namespace {

// Rates as messages write them: "0.1, 1, 2, 10".
std::string rate_list(std::span<const double> rates) {
  std::string out;
  for (double rate : rates) {
    if (!out.empty()) out += ", ";
    out += platform::json::plain_number(rate);
  }
  return out;
}

template <class T, std::size_t N>
bool contains(const std::array<T, N>& values, T value) {
  // The tables hold whole numbers, so plain equality is enough here, unlike the tolerance
  // `validate_fs` needs for doubles.
  return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

platform::Expected<void, std::string> validate_fs(std::span<const double> permitted,
                                                  std::string_view sensor, double fs) {
  for (double rate : permitted) {
    // A NaN rate fails every comparison, so it always falls through to the error message.
    if (std::fabs(rate - fs) < 1e-6) return {};
  }
  return platform::unexpected(
      fmt::format("Invalid {} sampling rate {} Hz. Permitted rates (Hz): {}", sensor,
                  platform::json::plain_number(fs), rate_list(permitted)));
}

platform::Expected<void, std::string> PpgConfig::set_rates(std::uint16_t new_sps,
                                                           std::uint8_t new_avg) {
  if (!contains(kPpgRawRates, new_sps)) {
    return platform::unexpected(
        fmt::format("Invalid PPG raw sample rate {} Hz. Permitted rates (Hz): {}", new_sps,
                    fmt::join(kPpgRawRates, ", ")));
  }
  // Both values are checked before either is stored. `set_rates(100, 3)` fails on the factor and
  // leaves `sps` and `avg` unchanged.
  if (!contains(kPpgAveragingFactors, new_avg)) {
    return platform::unexpected(fmt::format("Invalid PPG averaging factor {}. Permitted: {}",
                                            new_avg, fmt::join(kPpgAveragingFactors, ", ")));
  }
  sps = new_sps;
  avg = new_avg;
  return {};
}

}  // namespace orvane::device
