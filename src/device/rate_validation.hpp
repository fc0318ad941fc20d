// The rates each sensor can run at, and the check of a requested rate against them. The
// command language offers exactly these lists as the values of its rate options; the checks
// hold for any other caller as well. `PpgConfig::set_rates` (hardware.hpp) checks and stores
// the PPG raw rate and averaging factor.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result/expected.hpp"

namespace orvane::device {

// Permitted sample rates in Hz, in the order messages list them.
inline constexpr std::array<double, 4> kEcgRates = {250, 500, 1000, 2000};
inline constexpr std::array<double, 4> kEmgRates = {500, 1000, 1600, 2000};
inline constexpr std::array<double, 5> kEdaRates = {4, 8, 16, 32, 50};
inline constexpr std::array<double, 4> kImuRates = {25, 50, 100, 200};
inline constexpr std::array<double, 4> kTemperatureRates = {0.1, 1, 2, 10};

// PPG raw sample rates (samples per second) and averaging factors.
inline constexpr std::array<std::uint16_t, 5> kPpgRawRates = {50, 100, 200, 400, 800};
inline constexpr std::array<std::uint8_t, 6> kPpgAveragingFactors = {1, 2, 4, 8, 16, 32};

// Succeeds when `fs` lies within 1e-6 Hz of a permitted rate; otherwise the message
// "Invalid {sensor} sampling rate {fs} Hz. Permitted rates (Hz): {rates}". Stores nothing.
platform::Expected<void, std::string> validate_fs(std::span<const double> permitted,
                                                  std::string_view sensor, double fs);

}  // namespace orvane::device
