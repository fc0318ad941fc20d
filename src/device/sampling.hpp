// The sampling clock of the ECG and EMG front ends. Both run from one ADC base rate
// divided by a whole-number prescaler per channel, so a requested rate is not always
// reachable: these operations choose the base and the prescalers the start record carries.
//
// Bases are always tried in the order of `kAdcBaseRates`, and on equal merit the earlier
// base wins.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace orvane::device {

// The ADC base rates in Hz; a base's position is its code in the start record.
inline constexpr std::array<std::uint16_t, 5> kAdcBaseRates = {500, 1000, 1600, 2000, 8000};

// A whole-number prescaler of an approximated clock lies in this range.
inline constexpr std::uint16_t kMinPrescaler = 1;
inline constexpr std::uint16_t kMaxPrescaler = 124;

// The clock of one channel.
struct SamplingConfig {
  double actual_fs = 0.0;       // adc_rate / prescaler, Hz: what the device will run at
  std::uint16_t adc_rate = 0;   // one of kAdcBaseRates
  std::uint16_t prescaler = 0;  // divider of the base rate

  bool operator==(const SamplingConfig&) const = default;
};

// The ECG and EMG clocks chosen together.
struct SamplingConfigs {
  SamplingConfig ecg;
  SamplingConfig emg;

  bool operator==(const SamplingConfigs&) const = default;
};

// The start record's code of a base rate; nullopt for a rate not in kAdcBaseRates.
std::optional<std::uint8_t> adc_rate_code(std::uint16_t adc_rate);

// The clock on one base for `fs`: the prescaler nearest to base / fs (halves away from
// zero), kept within kMinPrescaler..kMaxPrescaler (NaN gives kMinPrescaler).
SamplingConfig sampling_config_on(std::uint16_t adc_rate, double fs);

// Both clocks on the first base that both rates divide exactly (floating-point remainder
// exactly 0; only positive rates count), with prescaler base / rate (at most 65535).
// Info line "Found exact common ADC rate {} Hz for {} Hz and {} Hz." when one is found.
std::optional<SamplingConfigs> find_exact_sampling_configs(double ecg_fs, double emg_fs);

// The exact pair when there is one; otherwise (warning "No exact common ADC rate for {}/{}
// Hz, using best approximation.") the base whose nearest prescalers miss the two rates by the
// least in total.
SamplingConfigs find_best_sampling_configs(double ecg_fs, double emg_fs);

// The best clock for one rate on its own: the base whose nearest prescaler misses it the
// least. Writes no log line.
SamplingConfig find_best_sampling_config(double fs);

}  // namespace orvane::device
