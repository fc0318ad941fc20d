// Channel keys of packet data and the sensor-setting enumerations, with their wire values
// and text forms; the IMU output-data-rate and bandwidth codes of the start record.
//
// Text forms: `debug_text` is the variant name (also the name the HDF5 export writes),
// `display_text` (channels only) the name outputs show, `json_key` / `json_text` /
// `json_number` the JSON form, and `command_word` the word of the command language
// (device/vocabulary.hpp).
#pragma once

#include <fmt/format.h>

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "device/vocabulary.hpp"
#include "platform/json/writer.hpp"

namespace orvane::device {

// ---------------------------------------------------------------------------------------
// BioChannel: the key of one channel of packet data. 27 fixed channels and `Other`, which
// carries its own name (the named values of control frames, "memory_used_kbytes").
//
// Keys are totally ordered: the fixed channels by position, then every Other by its text,
// byte by byte. Two keys are equal when they are the same fixed channel, or both Other with
// equal texts (Other("battery") is not Battery).

enum class ChannelKind : std::uint8_t {
  Ecg,
  Emg,
  Eda,
  Imu,
  AccX,
  AccY,
  AccZ,
  QuatW,
  QuatX,
  QuatY,
  QuatZ,
  Ppg,
  PpgIr,
  PpgR,
  PpgG,
  PpgB,
  Emg0,
  Emg1,
  Emg2,
  Emg3,
  Emg4,
  Emg5,
  Emg6,
  Emg7,
  Temperature,
  Battery,
  Event,
  Other,
};

inline constexpr std::size_t kFixedChannelCount = 27;
// The fixed channels in declared order (every kind but Other).
inline constexpr auto kFixedChannels = all_variants<ChannelKind, ChannelKind::Event>();
static_assert(kFixedChannels.size() == kFixedChannelCount);

class BioChannel {
 public:
  using Kind = ChannelKind;
  using enum ChannelKind;  // BioChannel::Ecg ... BioChannel::Other

  // A fixed channel; `Other` made this way carries the empty name.
  BioChannel(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  static BioChannel other(std::string name);

  Kind kind() const { return kind_; }
  // The name of Other; empty for the fixed channels.
  const std::string& name() const { return name_; }

  bool operator==(const BioChannel&) const = default;
  bool operator==(Kind kind) const { return kind_ == kind && name_.empty(); }
  std::strong_ordering operator<=>(const BioChannel&) const = default;

 private:
  Kind kind_;
  std::string name_;  // empty unless kind_ is Other
};

// The eight armband EMG channels: Emg0 + index, index below 8.
BioChannel emg_channel(std::size_t index);

// "Ecg", "AccX", ..., and Other("name") with the name quoted and escaped.
std::string debug_text(const BioChannel& channel);
// "ecg", "ax", "emg0", "battery", ...; Other is its own name.
std::string_view display_text(const BioChannel& channel);
// As the display text, except "battery_%" for Battery.
std::string_view json_key(const BioChannel& channel);

// ---------------------------------------------------------------------------------------
// Sensor settings. Wire value = position unless noted.

// Mains notch filter. JSON: 0, 50, 60. Words: "off", "50", "60".
enum class MainsNotch : std::uint8_t { Off, On50, On60 };
std::string_view debug_text(MainsNotch notch);
unsigned json_number(MainsNotch notch);
void write_json(platform::json::Writer& w, MainsNotch notch);
std::uint8_t wire_value(MainsNotch notch);

// Gyroscope full scale, degrees per second. JSON: 2000 ... 16.
enum class GyroRange : std::uint8_t {
  DPS2000,
  DPS1000,
  DPS500,
  DPS250,
  DPS125,
  DPS63,
  DPS31,
  DPS16,
};
std::string_view debug_text(GyroRange range);
unsigned json_number(GyroRange range);
void write_json(platform::json::Writer& w, GyroRange range);
std::uint8_t wire_value(GyroRange range);
// A received range index; values above 7 give DPS16.
GyroRange gyro_range_from_wire(std::uint8_t index);

// Accelerometer full scale, g. JSON: 16, 8, 4, 2.
enum class AccelRange : std::uint8_t { G16, G8, G4, G2 };
std::string_view debug_text(AccelRange range);
unsigned json_number(AccelRange range);
void write_json(platform::json::Writer& w, AccelRange range);
std::uint8_t wire_value(AccelRange range);
// A received range index; values above 3 give G2.
AccelRange accel_range_from_wire(std::uint8_t index);

// PPG range. JSON and words: "low", "medium", "high", "max".
enum class PpgSensitivity : std::uint8_t { Low, Medium, High, Max };
std::string_view debug_text(PpgSensitivity sensitivity);
std::string_view json_text(PpgSensitivity sensitivity);
void write_json(platform::json::Writer& w, PpgSensitivity sensitivity);
std::uint8_t wire_value(PpgSensitivity sensitivity);
// A received range index; values above 3 give Max.
PpgSensitivity ppg_sensitivity_from_wire(std::uint8_t index);

// The IMU part fitted. JSON: the part name. No command word.
enum class ImuChip : std::uint8_t { ICM42688, ICM45686 };
std::string_view debug_text(ImuChip chip);
std::string_view json_text(ImuChip chip);
void write_json(platform::json::Writer& w, ImuChip chip);
// The IMU byte of the device-information record: 233 is ICM45686, anything else ICM42688.
ImuChip imu_chip_from_code(std::uint8_t code);

// Command-language words, in the order help and error texts list them (the ranges ascend).
template <>
struct CommandWords<MainsNotch> {
  static constexpr std::array<Word<MainsNotch>, 3> list{{
      {"off", MainsNotch::Off},
      {"50", MainsNotch::On50},
      {"60", MainsNotch::On60},
  }};
};
template <>
struct CommandWords<GyroRange> {
  static constexpr std::array<Word<GyroRange>, 8> list{{
      {"16", GyroRange::DPS16},
      {"31", GyroRange::DPS31},
      {"63", GyroRange::DPS63},
      {"125", GyroRange::DPS125},
      {"250", GyroRange::DPS250},
      {"500", GyroRange::DPS500},
      {"1000", GyroRange::DPS1000},
      {"2000", GyroRange::DPS2000},
  }};
};
template <>
struct CommandWords<AccelRange> {
  static constexpr std::array<Word<AccelRange>, 4> list{{
      {"2", AccelRange::G2},
      {"4", AccelRange::G4},
      {"8", AccelRange::G8},
      {"16", AccelRange::G16},
  }};
};
template <>
struct CommandWords<PpgSensitivity> {
  static constexpr std::array<Word<PpgSensitivity>, 4> list{{
      {"low", PpgSensitivity::Low},
      {"medium", PpgSensitivity::Medium},
      {"high", PpgSensitivity::High},
      {"max", PpgSensitivity::Max},
  }};
};

// ---------------------------------------------------------------------------------------
// IMU output data rate and filter bandwidth codes of the start record.

// The rate of each output-data-rate code, code 0 first; -1.0 marks a reserved code.
std::span<const double> imu_odr_table(ImuChip chip);

// The code of the first table entry within machine epsilon of `fs`; 4 when none matches.
std::uint8_t imu_fs_code(ImuChip chip, double fs);

// The rate of a received code: the table entry (a reserved code gives -1.0), or 100.0 for a
// code at or beyond the end of the table.
double imu_fs_from_code(ImuChip chip, std::uint8_t code);

// ICM42688 bandwidth thresholds, Hz: code i is the first threshold that bw does not exceed.
inline constexpr std::array<double, 24> kIcm42688BandwidthThresholds = {
    -1,  42,  84,  126, 170, 213, 258, 303, 348, 394, 441,  488,
    536, 585, 634, 684, 734, 785, 837, 890, 943, 997, 1051, 1107,
};

// ICM45686: fs / bw rounded half away from zero, saturated to 0..255 (NaN gives 0).
// ICM42688: the threshold position above; bw above 1107 or NaN gives 0.
std::uint8_t imu_bandwidth_code(ImuChip chip, double fs, double bw);

}  // namespace orvane::device

template <>
struct std::hash<orvane::device::BioChannel> {
  std::size_t operator()(const orvane::device::BioChannel& channel) const noexcept {
    const std::size_t kind = static_cast<std::size_t>(channel.kind());
    return channel.kind() == orvane::device::ChannelKind::Other
               ? std::hash<std::string>{}(channel.name()) ^ (kind * 0x9E3779B97F4A7C15ull)
               : kind;
  }
};

// `{}` in log lines gives the display form.
template <>
struct fmt::formatter<orvane::device::BioChannel> : fmt::formatter<std::string_view> {
  auto format(const orvane::device::BioChannel& v, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(orvane::device::display_text(v), ctx);
  }
};
