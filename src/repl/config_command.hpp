// `ConfigCommand`: the argument of `configure`, one change of a device's sensor or device
// settings. Optional fields are absent exactly when their option was not given, and an
// absent field leaves the device's setting unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "device/sensors.hpp"
#include "device/types.hpp"
#include "platform/json/writer.hpp"
#include "repl/values.hpp"

namespace orvane::repl {

struct ConfigCommand {
  struct Sensors {
    std::optional<OnOff> ecg;
    std::optional<OnOff> emg;
    std::optional<OnOff> eda;
    std::optional<OnOff> imu;
    std::optional<OnOff> ppg;
    bool operator==(const Sensors&) const = default;
  };
  // The settings ECG, EMG and EDA share.
  struct ExgFields {
    std::optional<double> fs;  // Hz
    std::optional<OnOff> dc_notch;
    std::optional<device::MainsNotch> mains_notch;
    std::optional<OnOff> bandpass;
    std::optional<std::uint32_t> bandpass_low;   // Hz
    std::optional<std::uint32_t> bandpass_high;  // Hz
    bool operator==(const ExgFields&) const = default;
  };
  struct Ecg : ExgFields {
    bool operator==(const Ecg&) const = default;
  };
  struct Emg : ExgFields {
    bool operator==(const Emg&) const = default;
  };
  struct Eda : ExgFields {
    std::optional<std::uint32_t> freq;  // Hz, 0 for DC
    bool operator==(const Eda&) const = default;
  };
  struct Ppg {
    std::optional<std::uint16_t> sps;    // raw sample rate, Hz
    std::optional<std::uint8_t> led_ir;  // mA
    std::optional<std::uint8_t> led_red;
    std::optional<std::uint8_t> led_green;
    std::optional<std::uint8_t> led_blue;
    std::optional<device::PpgSensitivity> sens;
    std::optional<std::uint8_t> avg;  // averaging factor
    bool operator==(const Ppg&) const = default;
  };
  struct Imu {
    std::optional<double> fs;  // Hz
    std::optional<device::AccelRange> acc_range;
    std::optional<device::GyroRange> gyro_range;
    bool operator==(const Imu&) const = default;
  };
  struct Temperature {
    std::optional<double> fs;  // Hz
    bool operator==(const Temperature&) const = default;
  };
  struct Filtering {
    OnOff state = OnOff::Off;
    bool operator==(const Filtering&) const = default;
  };
  struct HighGain {
    OnOff state = OnOff::Off;
    bool operator==(const HighGain&) const = default;
  };
  struct Memory {
    device::MemoryMode mode = device::MemoryMode::Streaming;
    bool operator==(const Memory&) const = default;
  };
  struct LowLatency {
    OnOff state = OnOff::Off;
    bool operator==(const LowLatency&) const = default;
  };
  struct BlePower {
    device::BlePower power = device::BlePower::Low;
    bool operator==(const BlePower&) const = default;
  };
  struct Night {
    OnOff state = OnOff::Off;
    bool operator==(const Night&) const = default;
  };

  // In declared order; the grammar lists the subcommands in the same order.
  using Variant = std::variant<Sensors, Ecg, Emg, Eda, Ppg, Imu, Temperature, Filtering, HighGain,
                               Memory, LowLatency, BlePower, Night>;

  Variant value;
  bool operator==(const ConfigCommand&) const = default;
};

// "Night { state: On }", "Ecg { fs: Some(500.0), dc_notch: None, ... }".
std::string debug_text(const ConfigCommand& command);

// Externally tagged: {"ecg":{"fs":500.0,"dc_notch":null,...}}. Every field is written, an
// absent one as null; the notch and the ranges as numbers, the other settings as words.
void write_json(platform::json::Writer& w, const ConfigCommand& command);

}  // namespace orvane::repl
