/*
 * Gives the device enumerations their text forms, wire codes and parsing from names or codes. Each
 * enum maps to its texts through a switch or through a table indexed by the enum's value, so a
 * table's rows must follow its enum's declared order. The `PacketType` table also holds each
 * kind's wire code, and both `from_wire` and `wire_code` read it.
 */
#include "device/types.hpp"

#include <algorithm>

#include "platform/text/debug_string.hpp"

namespace orvane::device {

// ---------------------------------------------------------------------------------------
// DeviceType

std::string_view debug_text(DeviceType type) {
  // `Invalid` breaks out to the return below, so it and any value outside the enum both give
  // "Invalid".
  switch (type) {
    case DeviceType::Pellion:
      return "Pellion";
    case DeviceType::Lumora:
      return "Lumora";
    case DeviceType::Invalid:
      break;
  }
  return "Invalid";
}

std::string_view display_text(DeviceType type) { return debug_text(type); }
std::string_view json_text(DeviceType type) { return debug_text(type); }
void write_json(platform::json::Writer& w, DeviceType type) { w.string(json_text(type)); }

DeviceType device_type_from(std::string_view name) {
  // Only whether the lower-cased name begins with one of the ASCII prefixes matters. The
  // only non-ASCII characters whose lower case begins with an ASCII letter are U+0130 (to
  // "i" plus a combining dot, which then cannot continue "pellion" or "tarsina") and the
  // Kelvin sign (to "k", in no prefix), so folding the ASCII letters gives the same answer
  // as full Unicode lower-casing; every other byte is compared as it is.
  constexpr std::size_t kLongestPrefix = 7;
  // Only the first seven bytes are folded, since that is the length of the longest prefixes,
  // "pellion" and "tarsina". For example, "PE_1234" folds to "pe_1234" and gives Pellion, and
  // "LUMORA-X" folds to "lumora-" and gives Lumora.
  char folded[kLongestPrefix];
  const std::size_t n = std::min(name.size(), kLongestPrefix);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = name[i];
    folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view head(folded, n);
  // The shortest prefixes, "pe_" and "lu_", have three bytes, so a name like "Lu" (n = 2) can
  // match nothing.
  if (head.size() < 3) return DeviceType::Invalid;
  if (head.starts_with("pe_") || head.starts_with("pellion")) return DeviceType::Pellion;
  if (head.starts_with("lu_") || head.starts_with("tarsina") || head.starts_with("lumora")) {
    return DeviceType::Lumora;
  }
  return DeviceType::Invalid;
}

DeviceType device_type_from_code(std::uint8_t code) {
  switch (code) {
    case 1:
      return DeviceType::Pellion;
    case 2:
      return DeviceType::Lumora;
    default:
      return DeviceType::Invalid;
  }
}

// ---------------------------------------------------------------------------------------
// PacketType

namespace {

struct PacketKindInfo {
  std::string_view debug;
  std::string_view display;
  std::string_view json;
  std::uint8_t wire;
};

// Indexed by PacketKind; the kinds without a wire code use 0xFF.
constexpr PacketKindInfo kPacketKinds[] = {
    {"Ecg", "ecg", "ecg", 0x00},
    {"Emg", "emg", "emg", 0x01},
    {"Eda", "eda", "eda", 0x02},
    {"Imu", "imu", "imu", 0x03},
    {"Ppg", "ppg", "ppg", 0x04},
    {"EmgArmband", "emg_armband", "emg_armband", 0x05},
    {"LowLatency", "low_latency", "low_latency", 0x06},
    {"LowLatencyExt", "low_latency_ext", "low_latency", 0x07},
    {"Temperature", "temperature", "temperature", 0x08},
    {"Memory", "other", "memory", 0xAA},
    {"Status", "other", "status", 0xEE},
    {"StartTime", "other", "start_time", 0xBB},
    {"StartPacket", "other", "start_packet", 0xDD},
    {"DeviceInfo", "other", "device_info", 0xA0},
    {"Event", "other", "event", 0x09},
    {"Invalid", "other", "invalid", 0xFF},
    {"Other", "other", "", 0xFF},
};
// Checks only the row count, one row per kind through Other; the order of the rows must still
// match `PacketKind` by hand.
static_assert(std::size(kPacketKinds) == static_cast<std::size_t>(PacketKind::Other) + 1);

// Indexes the table by the kind's value, so `PacketKind::Memory` (9) reads row 9, {"Memory",
// "other", "memory", 0xAA}.
const PacketKindInfo& info(PacketKind kind) { return kPacketKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

PacketType PacketType::other(std::string text) {
  PacketType type(Kind::Other);
  type.text_ = std::move(text);
  return type;
}

// Scans only the kinds before Invalid, so 0xFF, which Invalid and Other share, never picks either
// of those rows and ends as Invalid. Likewise 0xAA gives Memory, and an unlisted byte such as 0x0A
// gives Invalid.
PacketType PacketType::from_wire(std::uint8_t code) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(Kind::Invalid); ++i) {
    if (kPacketKinds[i].wire == code) return PacketType(static_cast<Kind>(i));
  }
  return PacketType(Kind::Invalid);
}

// Both Invalid and Other give 0xFF here, so this code alone cannot tell them apart.
std::uint8_t PacketType::wire_code() const { return info(kind_).wire; }

std::string debug_text(const PacketType& type) {
  if (type.kind() != PacketKind::Other) return std::string(info(type.kind()).debug);
  std::string out = "Other(";
  platform::text::append_debug_quoted(out, type.text());
  out += ')';
  return out;
}

// Every control kind, and Invalid and Other too, displays as "other". Other's own text shows only
// in the debug and JSON forms.
std::string_view display_text(const PacketType& type) { return info(type.kind()).display; }

// For Other, the view points into the PacketType's own string, so it is valid only while that
// object lives and stays unchanged.
std::string_view json_text(const PacketType& type) {
  return type.kind() == PacketKind::Other ? std::string_view(type.text()) : info(type.kind()).json;
}

void write_json(platform::json::Writer& w, const PacketType& type) { w.string(json_text(type)); }

// ---------------------------------------------------------------------------------------
// PacketStatus

namespace {

struct StatusInfo {
  std::string_view debug;
  std::string_view json;
};

// Read by `debug_text` and `json_text` through the status's value, so a status added to
// `PacketStatus` needs its row here at the same position.
constexpr StatusInfo kStatuses[] = {
    {"Ok", "ok"},
    {"Recording", "recording"},
    {"MemoryDownloadCompleted", "memory_download_completed"},
    {"MemoryErased", "memory_erased"},
    {"BadPageIndex", "bad_page_index"},
    {"BadPacketLength", "bad_packet_length"},
    {"InvalidDatetime", "invalid_datetime"},
    {"Invalid", "invalid"},
};

}  // namespace

std::string_view debug_text(PacketStatus status) {
  return kStatuses[static_cast<std::size_t>(status)].debug;
}
std::string_view json_text(PacketStatus status) {
  return kStatuses[static_cast<std::size_t>(status)].json;
}
void write_json(platform::json::Writer& w, PacketStatus status) { w.string(json_text(status)); }

// ---------------------------------------------------------------------------------------
// EventType

std::string_view debug_text(EventType type) {
  switch (type) {
    case EventType::ButtonPress:
      return "ButtonPress";
    case EventType::Software:
      return "Software";
    case EventType::None:
      break;
  }
  return "None";
}

// Same code scheme as `device_type_from_code`, but 0 and every unknown code fall to None rather
// than to an Invalid value.
EventType event_type_from_code(std::uint8_t code) {
  switch (code) {
    case 1:
      return EventType::ButtonPress;
    case 2:
      return EventType::Software;
    default:
      return EventType::None;
  }
}

// ---------------------------------------------------------------------------------------
// BlePower, MemoryMode

std::string_view debug_text(BlePower power) {
  constexpr std::string_view names[] = {"Low", "Medium", "High"};
  // Indexes by position, so the names must keep the order Low, Medium, High.
  return names[static_cast<std::size_t>(power)];
}
// The JSON form is the lower-case command word from the `CommandWords<BlePower>` list, for example
// "medium".
std::string_view json_text(BlePower power) { return command_word(power); }
void write_json(platform::json::Writer& w, BlePower power) { w.string(json_text(power)); }
// Position times four: Low 0, Medium 1 × 4 = 4, High 2 × 4 = 8, the values `ble_power_index`
// carries.
std::uint8_t wire_value(BlePower power) { return static_cast<std::uint8_t>(power) * 4; }

std::string_view debug_text(MemoryMode mode) {
  constexpr std::string_view names[] = {"Streaming", "Device", "Both"};
  return names[static_cast<std::size_t>(mode)];
}
std::string_view json_text(MemoryMode mode) { return command_word(mode); }
void write_json(platform::json::Writer& w, MemoryMode mode) { w.string(json_text(mode)); }
// The position itself: Streaming 0, Device 1, Both 2.
std::uint8_t wire_value(MemoryMode mode) { return static_cast<std::uint8_t>(mode); }

}  // namespace orvane::device
