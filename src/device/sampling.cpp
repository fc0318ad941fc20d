/*
 * Chooses the ECG and EMG clocks. `find_best_sampling_configs` first asks
 * `find_exact_sampling_configs`, which walks the bases in order and uses `divides_exactly` and
 * `exact_config`. When no base divides both rates, `best_base` scores every base by how far
 * `sampling_config_on`'s rounded, clamped prescalers miss the requests.
 * `find_best_sampling_config` applies the same scoring to one rate.
 */
#include "device/sampling.hpp"

#include <algorithm>
#include <cmath>

#include "platform/json/writer.hpp"
#include "platform/log/log.hpp"
#include "platform/numeric/saturate.hpp"

namespace orvane::device {

namespace {

constexpr std::string_view kTarget = "orvane::device::sensors";

using platform::json::plain_number;
using platform::numeric::saturating_cast;

SamplingConfig exact_config(std::uint16_t base, double fs) {
  // The base was already checked to divide `fs`, so the quotient is whole: base 2000 at 250 Hz
  // gives prescaler 8 and exactly 250 Hz.
  const auto prescaler = saturating_cast<std::uint16_t>(static_cast<double>(base) / fs);
  return {static_cast<double>(base) / prescaler, base, prescaler};
}

bool divides_exactly(std::uint16_t base, double fs) {
  // A negative rate divides as well as its magnitude, but would give a prescaler of 0.
  return fs > 0.0 && std::fmod(static_cast<double>(base), fs) == 0.0;
}

// Picks the base with the smallest error; the first base stays unless a later one is
// strictly better, so a NaN error (a NaN rate) never displaces it.
template <class Error>
std::uint16_t best_base(Error error) {
  std::uint16_t best = kAdcBaseRates.front();
  double best_error = error(best);
  for (std::uint16_t base : kAdcBaseRates) {
    const double e = error(base);
    // The comparison is strict, so on a tie the earlier base keeps its place; the first base is
    // also compared with itself harmlessly.
    if (e < best_error) {
      best = base;
      best_error = e;
    }
  }
  return best;
}

}  // namespace

std::optional<std::uint8_t> adc_rate_code(std::uint16_t adc_rate) {
  const auto* it = std::find(kAdcBaseRates.begin(), kAdcBaseRates.end(), adc_rate);
  if (it == kAdcBaseRates.end()) return std::nullopt;
  // A base's index is its code: 500 gives 0 and 8000 gives 4.
  return static_cast<std::uint8_t>(it - kAdcBaseRates.begin());
}

SamplingConfig sampling_config_on(std::uint16_t adc_rate, double fs) {
  const double base = static_cast<double>(adc_rate);
  // For example, base 1000 at 3 Hz rounds to 333, which is clamped to 124, so the device actually
  // runs at about 8.06 Hz.
  const auto prescaler = std::clamp(saturating_cast<std::uint16_t>(std::round(base / fs)),
                                    kMinPrescaler, kMaxPrescaler);
  return {base / prescaler, adc_rate, prescaler};
}

std::optional<SamplingConfigs> find_exact_sampling_configs(double ecg_fs, double emg_fs) {
  for (std::uint16_t base : kAdcBaseRates) {
    if (divides_exactly(base, ecg_fs) && divides_exactly(base, emg_fs)) {
      platform::log::info(kTarget, "Found exact common ADC rate {} Hz for {} Hz and {} Hz.", base,
                          plain_number(ecg_fs), plain_number(emg_fs));
      return SamplingConfigs{exact_config(base, ecg_fs), exact_config(base, emg_fs)};
    }
  }
  return std::nullopt;
}

SamplingConfigs find_best_sampling_configs(double ecg_fs, double emg_fs) {
  if (auto exact = find_exact_sampling_configs(ecg_fs, emg_fs)) return *exact;
  platform::log::warn(kTarget, "No exact common ADC rate for {}/{} Hz, using best approximation.",
                      plain_number(ecg_fs), plain_number(emg_fs));
  // For ECG 300 Hz and EMG 700 Hz no base divides both. Base 8000 (prescalers 27 and 11, giving
  // 296.3 and 727.3 Hz) misses by about 31 Hz in total, beating base 2000's 47.6, so 8000 is
  // chosen.
  const std::uint16_t base = best_base([&](std::uint16_t b) {
    return std::fabs(sampling_config_on(b, ecg_fs).actual_fs - ecg_fs) +
           std::fabs(sampling_config_on(b, emg_fs).actual_fs - emg_fs);
  });
  return {sampling_config_on(base, ecg_fs), sampling_config_on(base, emg_fs)};
}

SamplingConfig find_best_sampling_config(double fs) {
  const std::uint16_t base = best_base(
      [&](std::uint16_t b) { return std::fabs(sampling_config_on(b, fs).actual_fs - fs); });
  return sampling_config_on(base, fs);
}

}  // namespace orvane::device
