/*
 * Checks how ECG and EMG rates are mapped to an ADC base clock and an integer prescaler. A
 * SamplingConfig holds the achieved rate (base / prescaler), the base and the prescaler.
 * sampling_config_on chooses the nearest prescaler on one base. find_exact_sampling_configs looks
 * for a base that both rates divide without remainder. find_best_sampling_configs falls back to
 * the base with the smallest total miss. Bases are tried in kAdcBaseRates order (500, 1000, 1600,
 * 2000, 8000), and a tie goes to the earlier base.
 */
#include "device/sampling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "device/rate_validation.hpp"
#include "platform/log/log.hpp"

namespace orvane::device {
namespace {

// The log target under which the clock search reports whether a pair was matched exactly or
// approximated.
constexpr std::string_view kTarget = "orvane::device::sensors";

// Builds an expected config from a base and a prescaler. For example, clock_of(8000, 27) has an
// achieved rate of 8000/27 = 296.296 Hz.
SamplingConfig clock_of(std::uint16_t base, std::uint16_t prescaler) {
  return {static_cast<double>(base) / prescaler, base, prescaler};
}

TEST(SamplingClocks, PairsOfRates) {
  const struct {
    double ecg, emg;
    bool exact;
    SamplingConfig ecg_clock, emg_clock;
  } cases[] = {
      {500, 2000, true, clock_of(2000, 4), clock_of(2000, 1)},
      {250, 1600, true, clock_of(8000, 32), clock_of(8000, 5)},
      {250, 500, true, clock_of(500, 2), clock_of(500, 1)},
      {1000, 1600, true, clock_of(8000, 8), clock_of(8000, 5)},
      // No clamp on exact prescalers.
      {1.5625, 500, true, clock_of(500, 320), clock_of(500, 1)},
      {300, 2000, false, clock_of(8000, 27), clock_of(8000, 4)},
      // 500/3 reaches no base with a remainder of exactly 0 in floating point; 2000 and 8000
      // both approximate it without error, and the earlier wins.
      {500.0 / 3.0, 2000, false, clock_of(2000, 12), clock_of(2000, 1)},
      // Only positive rates divide a base.
      {-250, 500, false, clock_of(500, 1), clock_of(500, 1)},
  };
  for (const auto& c : cases) {
    const auto label = testing::Message() << c.ecg << "/" << c.emg;
    // The exact result is present only when one base divides both rates. The best result always
    // holds a pair, and it must equal the exact pair whenever that exists.
    const auto exact = find_exact_sampling_configs(c.ecg, c.emg);
    EXPECT_EQ(exact.has_value(), c.exact) << label;
    // For 300/2000 no base divides both rates. On 8000, prescalers 27 and 4 give 296.296 and 2000
    // Hz, which misses by 3.704 Hz in total, the least of any base.
    const SamplingConfigs best = find_best_sampling_configs(c.ecg, c.emg);
    EXPECT_EQ(best.ecg, c.ecg_clock) << label;
    EXPECT_EQ(best.emg, c.emg_clock) << label;
    if (exact) {
      EXPECT_EQ(*exact, best) << label;
    }
  }
}

TEST(SamplingClocks, ApproximationErrorsPerBase) {
  // ECG 300 Hz with EMG 2000 Hz: the total miss on each base, in base order.
  const double expected[] = {1550, 1033.333, 420, 14.286, 3.704};
  for (std::size_t i = 0; i < kAdcBaseRates.size(); ++i) {
    // On base 500, 300 Hz takes prescaler 2 (500/300 = 1.67 rounds to 2), giving 250 Hz. 2000 Hz
    // has a ratio of 0.25, which is raised to 1, giving 500 Hz. The misses are 50 + 1500 = 1550.
    const double error = std::fabs(sampling_config_on(kAdcBaseRates[i], 300).actual_fs - 300) +
                         std::fabs(sampling_config_on(kAdcBaseRates[i], 2000).actual_fs - 2000);
    EXPECT_NEAR(error, expected[i], 1e-3) << kAdcBaseRates[i];
  }
}

TEST(SamplingClocks, EveryPermittedPairIsExact) {
  // Every ECG and EMG rate the validators permit must fit a shared base exactly, so a validated
  // pair never needs approximating.
  for (double ecg : kEcgRates) {
    for (double emg : kEmgRates) {
      const auto exact = find_exact_sampling_configs(ecg, emg);
      ASSERT_TRUE(exact.has_value()) << ecg << "/" << emg;
      EXPECT_EQ(exact->ecg.actual_fs, ecg);
      EXPECT_EQ(exact->emg.actual_fs, emg);
    }
  }
}

TEST(SamplingClocks, SingleRates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double fs;
    SamplingConfig clock;
  } cases[] = {
      {1600, clock_of(1600, 1)},  // 8000 / 5 is exact too, but later
      {333, clock_of(1000, 3)},  {7000, clock_of(8000, 1)},
      {500, clock_of(500, 1)},   {2, clock_of(500, 124)},  // prescalers stop at 124
      {nan, clock_of(500, 1)},                             // no base is better than the first
  };
  // A single rate takes the first exact base, otherwise the nearest. 333 Hz lands on 1000/3 =
  // 333.333. 2 Hz would need 250 on base 500, but the cap of 124 gives 4.03 Hz.
  for (const auto& c : cases) EXPECT_EQ(find_best_sampling_config(c.fs), c.clock) << c.fs;
}

TEST(SamplingClocks, NearestPrescalerRoundsHalvesAwayFromZero) {
  EXPECT_EQ(sampling_config_on(1000, 400).prescaler, 3);  // 2.5
  EXPECT_EQ(sampling_config_on(500, 1000).prescaler, 1);  // 0.5
  EXPECT_EQ(sampling_config_on(500, 2000).prescaler, 1);  // 0.25, raised to 1
  // A negative rate gives a ratio below 1, and the prescaler is raised to its floor of 1.
  EXPECT_EQ(sampling_config_on(500, -5).prescaler, 1);
}

TEST(SamplingClocks, BaseRateCodes) {
  const std::uint16_t bases[] = {500, 1000, 1600, 2000, 8000};
  // A code is the base's index in the table above. A rate that is not a base, such as 4000, has no
  // code.
  for (std::uint8_t code = 0; code < 5; ++code) EXPECT_EQ(adc_rate_code(bases[code]), code);
  EXPECT_EQ(adc_rate_code(4000), std::nullopt);
}

TEST(SamplingClocks, LogLines) {
  platform::log::Capture capture;
  (void)find_best_sampling_configs(250, 1600);
  (void)find_best_sampling_configs(300, 2000);
  (void)find_best_sampling_configs(500.0 / 3.0, 2000);
  (void)find_best_sampling_config(333);
  // The single-rate call logs nothing, so the three messages come from the three pair calls. The
  // approximated rate prints at full precision, 166.66666666666666. The exact match logs at Info
  // and the first approximation at Warn.
  EXPECT_EQ(capture.messages(kTarget),
            (std::vector<std::string>{
                "Found exact common ADC rate 8000 Hz for 250 Hz and 1600 Hz.",
                "No exact common ADC rate for 300/2000 Hz, using best approximation.",
                "No exact common ADC rate for 166.66666666666666/2000 Hz, using best "
                "approximation.",
            }));
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, platform::log::Level::Info);
  EXPECT_EQ(records[1].level, platform::log::Level::Warn);
}

}  // namespace
}  // namespace orvane::device
