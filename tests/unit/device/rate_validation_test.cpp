/*
 * Checks validate_fs against each sensor's table of permitted rates, and checks
 * PpgConfig::set_rates. validate_fs accepts a rate within one microhertz of a permitted value.
 * Otherwise it returns a message naming the sensor and the rate and listing the table. set_rates
 * checks the raw rate before the averaging factor and changes the config only when both pass.
 */
#include "device/rate_validation.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "device/hardware.hpp"

namespace orvane::device {
namespace {

// "" when the check passes, else its message.
std::string outcome(const platform::Expected<void, std::string>& result) {
  return result ? std::string() : result.error();
}

TEST(ValidateFs, AcceptsPermittedRatesWithinOneMicrohertz) {
  const struct {
    std::span<const double> permitted;
    const char* sensor;
    double fs;
    std::string message;
  } cases[] = {
      {kEcgRates, "ECG", 500.0, ""},
      {kEcgRates, "ECG", 500.0000005, ""},
      // In binary 500.000001 lies 9.99999997e-7 from 500, so it still passes.
      {kEcgRates, "ECG", 500.000001, ""},
      {kEcgRates, "ECG", 500.0000011,
       "Invalid ECG sampling rate 500.0000011 Hz. Permitted rates (Hz): 250, 500, 1000, 2000"},
      {kEcgRates, "ECG", 300,
       "Invalid ECG sampling rate 300 Hz. Permitted rates (Hz): 250, 500, 1000, 2000"},
      {kEmgRates, "EMG", 1600, ""},
      {kEmgRates, "EMG", 250,
       "Invalid EMG sampling rate 250 Hz. Permitted rates (Hz): 500, 1000, 1600, 2000"},
      {kEdaRates, "EDA", 32, ""},
      {kEdaRates, "EDA", 64,
       "Invalid EDA sampling rate 64 Hz. Permitted rates (Hz): 4, 8, 16, 32, 50"},
      {kImuRates, "IMU", 25, ""},
      {kImuRates, "IMU", 12.5,
       "Invalid IMU sampling rate 12.5 Hz. Permitted rates (Hz): 25, 50, 100, 200"},
      {kTemperatureRates, "temperature", 0.1, ""},
      {kTemperatureRates, "temperature", 0.5,
       "Invalid temperature sampling rate 0.5 Hz. Permitted rates (Hz): 0.1, 1, 2, 10"},
  };
  for (const auto& c : cases) {
    // 500.0000011 misses by 1.1e-6, just outside the tolerance, so it is rejected. Rates print
    // with the digits needed, as in 500.0000011 and 12.5, and the listed rates have no trailing
    // zeros.
    EXPECT_EQ(outcome(validate_fs(c.permitted, c.sensor, c.fs)), c.message) << c.sensor << c.fs;
  }
}

TEST(PpgSetRates, ChecksRawRateFirstAndStoresOnlyWhenBothPass) {
  const std::string raw_error =
      "Invalid PPG raw sample rate 150 Hz. Permitted rates (Hz): 50, 100, 200, 400, 800";
  const struct {
    std::uint16_t sps;
    std::uint8_t avg;
    std::string message;
  } cases[] = {
      {50, 32, ""},
      {800, 1, ""},
      {150, 4, raw_error},
      {150, 3, raw_error},
      {800, 64, "Invalid PPG averaging factor 64. Permitted: 1, 2, 4, 8, 16, 32"},
      {800, 0, "Invalid PPG averaging factor 0. Permitted: 1, 2, 4, 8, 16, 32"},
      {0, 4, "Invalid PPG raw sample rate 0 Hz. Permitted rates (Hz): 50, 100, 200, 400, 800"},
  };
  for (const auto& c : cases) {
    // Every case starts from 200/4, so a failed call can be shown to leave both fields untouched.
    // In the case 150 with 3, both values are invalid, yet only the raw-rate message appears,
    // which confirms the raw rate is checked first.
    PpgConfig ppg;
    ppg.sps = 200;
    ppg.avg = 4;
    EXPECT_EQ(outcome(ppg.set_rates(c.sps, c.avg)), c.message) << c.sps << "/" << int(c.avg);
    if (c.message.empty()) {
      EXPECT_EQ(ppg.sps, c.sps);
      EXPECT_EQ(ppg.avg, c.avg);
    } else {
      EXPECT_EQ(ppg.sps, 200);
      EXPECT_EQ(ppg.avg, 4);
    }
  }
}

}  // namespace
}  // namespace orvane::device
