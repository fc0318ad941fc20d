// Decoded device data: `DataPacket`, the unit every output receives, and
// `DataPacketBuilder`, the unfinished packet the frame decoder yields and the device session
// finishes with the device's id, MAC address and name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/sensors.hpp"
#include "device/types.hpp"
#include "platform/json/writer.hpp"

namespace orvane::device {

// One decoded piece of device data. Plain value, copied for every receiver.
//
// `received_at` is the host wall clock (Unix seconds, millisecond resolution); `timestamps`
// is the device's own per-sample time axis, shared by every channel in `data`. In a sensor
// packet every channel has one value per timestamp and lost samples are NaN.
struct DataPacket {
  DeviceType device = DeviceType::Invalid;
  std::string id;
  std::string name;
  std::string mac;
  std::optional<std::uint8_t> download_progress;  // percent, 0..100
  PacketType packet_type;
  PacketStatus status = PacketStatus::Ok;
  double received_at = 0.0;
  std::optional<double> sample_rate;
  std::vector<double> timestamps;
  std::map<BioChannel, std::vector<double>> data;  // fixed channels first, then by name
  std::uint64_t samples_lost = 0;

  bool operator==(const DataPacket&) const = default;  // NaN values compare unequal
};

// The JSON document of a packet, keys in field order; "download_progress" and "sample_rate"
// are left out when absent, "timestamps" and "data" when empty, "samples_lost" when 0.
// Channel keys are `json_key`s; NaN and infinities are null.
void write_json(platform::json::Writer& w, const DataPacket& packet);
std::string to_json(const DataPacket& packet,
                    platform::json::Layout layout = platform::json::Layout::Compact);

// "DataPacket { device: Pellion, id: \"...\", ..., samples_lost: 0 }": every field in order
// in its diagnostic form (Some(x)/None, [a, b], {Key: [..]}, floats as 1.0, NaN, inf).
std::string debug_text(const DataPacket& packet);

// An unfinished packet. Each operation takes the builder and hands it back, so calls chain:
//   DataPacketBuilder(PacketType::Status, t, device).add_single_value(...).add_single_value(...)
// On a named builder use `std::move(builder).op(...)` or the in-place `&` overloads.
struct DataPacketBuilder {
  std::optional<double> sample_rate;
  std::vector<double> timestamps;
  std::vector<std::pair<BioChannel, std::vector<double>>> channels;  // in insertion order
  PacketType packet_type;
  double received_at = 0.0;
  std::uint64_t samples_lost = 0;
  std::optional<std::uint8_t> download_progress;
  std::optional<DeviceType> device;
  PacketStatus status = PacketStatus::Ok;

  DataPacketBuilder() = default;
  DataPacketBuilder(PacketType type, double received_at,
                    std::optional<DeviceType> device = std::nullopt);

  // Appends (channel, values).
  DataPacketBuilder& add_channel(BioChannel channel, std::vector<double> values) &;
  DataPacketBuilder add_channel(BioChannel channel, std::vector<double> values) &&;

  // Appends (channel, [value]); stamps the packet with [received_at] when it has no
  // timestamps yet. Debug line "Adding single value: {} to channel: {}".
  DataPacketBuilder& add_single_value(BioChannel channel, double value) &;
  DataPacketBuilder add_single_value(BioChannel channel, double value) &&;

  // Replaces the timestamps with [time] and appends (Event, [code]); the code is the raw
  // event byte.
  DataPacketBuilder& with_event(std::uint8_t code, double time) &;
  DataPacketBuilder with_event(std::uint8_t code, double time) &&;

  // Files the channels by key (a channel given twice keeps its last list; debug line
  // "Building channel: {} with {} values" for each), takes the device or Invalid, and moves
  // every other field over.
  DataPacket build(std::string id, std::string mac, std::string name) &&;
};

}  // namespace orvane::device
