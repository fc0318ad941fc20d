// Packet kinds, packet states, device models, event sources, radio power and recording
// target: the small enumerations every packet and every device model carries, with their
// wire codes and every text form.
//
// Text forms: `debug_text` is the diagnostic form (the variant name), `display_text` the
// human form used in log lines, `json_text` the form inside JSON documents (written with
// `write_json`). Not every type has every form.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device/vocabulary.hpp"
#include "platform/json/writer.hpp"

namespace orvane::device {

// ---------------------------------------------------------------------------------------
// DeviceType: the device model. All three text forms are the same capitalised name.

enum class DeviceType : std::uint8_t { Pellion, Lumora, Invalid };
inline constexpr auto kAllDeviceTypes = all_variants<DeviceType, DeviceType::Invalid>();

std::string_view debug_text(DeviceType type);
std::string_view display_text(DeviceType type);
std::string_view json_text(DeviceType type);
void write_json(platform::json::Writer& w, DeviceType type);

// The model an advertised name stands for: lower-cased, then "pe_" or "pellion" as a prefix
// gives Pellion, else "lu_", "tarsina" or "lumora" gives Lumora, else Invalid.
DeviceType device_type_from(std::string_view name);

// The model code of the device-information record: 1 Pellion, 2 Lumora, anything else Invalid.
DeviceType device_type_from_code(std::uint8_t code);

// ---------------------------------------------------------------------------------------
// PacketType: the kind of a device frame and of the packet decoded from it. Sixteen
// fieldless kinds and `Other`, which carries a text of its own. Equality compares the kind
// and, for Other, the text.

enum class PacketKind : std::uint8_t {
  Ecg,
  Emg,
  Eda,
  Imu,
  Ppg,
  EmgArmband,
  LowLatency,
  LowLatencyExt,
  Temperature,
  Memory,
  Status,
  StartTime,
  StartPacket,
  DeviceInfo,
  Event,
  Invalid,
  Other,
};
// Every kind in declared order, Other last.
inline constexpr auto kAllPacketKinds = all_variants<PacketKind, PacketKind::Other>();

class PacketType {
 public:
  using Kind = PacketKind;
  using enum PacketKind;  // PacketType::Ecg ... PacketType::Other

  // A fieldless kind; `Other` made this way carries the empty text.
  PacketType(Kind kind = Kind::Invalid) : kind_(kind) {}  // NOLINT: implicit on purpose
  static PacketType other(std::string text);

  Kind kind() const { return kind_; }
  // The text of Other; empty for every other kind.
  const std::string& text() const { return text_; }

  // The kind of a frame's first byte; a byte that is no wire code gives Invalid.
  static PacketType from_wire(std::uint8_t code);
  // The frame's first byte for this kind; 0xFF for Invalid and Other (their shared
  // rate-origin key).
  std::uint8_t wire_code() const;

  bool operator==(const PacketType&) const = default;
  bool operator==(Kind kind) const { return kind_ == kind; }

 private:
  Kind kind_;
  std::string text_;
};

// "Ecg" ... "Invalid", and Other("text") with the text quoted and escaped.
std::string debug_text(const PacketType& type);
// "ecg" ... "temperature", "low_latency", "low_latency_ext"; "other" for every control kind,
// Invalid and Other.
std::string_view display_text(const PacketType& type);
// Both low-latency kinds are "low_latency"; Other is its own text.
std::string_view json_text(const PacketType& type);
void write_json(platform::json::Writer& w, const PacketType& type);

// ---------------------------------------------------------------------------------------
// PacketStatus: the state a packet reports. No display form.

enum class PacketStatus : std::uint8_t {
  Ok,
  Recording,
  MemoryDownloadCompleted,
  MemoryErased,
  BadPageIndex,
  BadPacketLength,
  InvalidDatetime,
  Invalid,
};
inline constexpr auto kAllPacketStatuses = all_variants<PacketStatus, PacketStatus::Invalid>();

std::string_view debug_text(PacketStatus status);
std::string_view json_text(PacketStatus status);  // snake_case: "memory_download_completed"
void write_json(platform::json::Writer& w, PacketStatus status);

// ---------------------------------------------------------------------------------------
// EventType: the source of an event frame. Only named in log lines; packets carry the raw
// event code byte instead.

enum class EventType : std::uint8_t { None, ButtonPress, Software };

std::string_view debug_text(EventType type);
// 1 ButtonPress, 2 Software, anything else None.
EventType event_type_from_code(std::uint8_t code);

// ---------------------------------------------------------------------------------------
// BlePower: radio transmission power. On the wire its position times 4 (0, 4, 8).

enum class BlePower : std::uint8_t { Low, Medium, High };

std::string_view debug_text(BlePower power);  // "Low", "Medium", "High"
std::string_view json_text(BlePower power);   // "low", "medium", "high"
void write_json(platform::json::Writer& w, BlePower power);
std::uint8_t wire_value(BlePower power);

template <>
struct CommandWords<BlePower> {
  static constexpr std::array<Word<BlePower>, 3> list{{
      {"low", BlePower::Low},
      {"medium", BlePower::Medium},
      {"high", BlePower::High},
  }};
};

// ---------------------------------------------------------------------------------------
// MemoryMode: where the device sends its data. On the wire its position.

enum class MemoryMode : std::uint8_t { Streaming, Device, Both };

std::string_view debug_text(MemoryMode mode);  // "Streaming", "Device", "Both"
std::string_view json_text(MemoryMode mode);   // "streaming", "device", "both"
void write_json(platform::json::Writer& w, MemoryMode mode);
std::uint8_t wire_value(MemoryMode mode);

template <>
struct CommandWords<MemoryMode> {
  static constexpr std::array<Word<MemoryMode>, 3> list{{
      {"streaming", MemoryMode::Streaming},
      {"device", MemoryMode::Device},
      {"both", MemoryMode::Both},
  }};
};

}  // namespace orvane::device

// `{}` in log lines and messages gives the display form.
template <>
struct fmt::formatter<orvane::device::DeviceType> : fmt::formatter<std::string_view> {
  auto format(orvane::device::DeviceType v, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(orvane::device::display_text(v), ctx);
  }
};
template <>
struct fmt::formatter<orvane::device::PacketType> : fmt::formatter<std::string_view> {
  auto format(const orvane::device::PacketType& v, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(orvane::device::display_text(v), ctx);
  }
};
