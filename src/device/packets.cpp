/*
 * Writes a finished `DataPacket` as JSON or as diagnostic text, and implements the builder that
 * gathers channels before the session adds the identity fields. Each `&` operation changes the
 * builder in place. Each `&&` overload calls its `&` twin on the same object, then moves the
 * builder out, so a chain on a temporary moves its channel vectors and never copies them. `build`
 * consumes the builder. `to_json` reserves room from `estimated_size` before `write_json` writes
 * the document field by field.
 */
#include "device/packets.hpp"

#include "platform/log/log.hpp"
#include "platform/text/debug_form.hpp"

namespace orvane::device {

namespace {

constexpr std::string_view kTarget = "orvane::device::packets";

// Room for the compact document at its longest (every number at its widest), so that
// writing it needs one allocation.
std::size_t estimated_size(const DataPacket& p) {
  // Every number in the document is counted once, both timestamps and channel values. For example,
  // 10 timestamps plus two channels of 10 values give `values` = 30.
  std::size_t values = p.timestamps.size();
  std::size_t keys = 0;
  for (const auto& [channel, list] : p.data) {
    values += list.size();
    keys += json_key(channel).size() * 2 + 8;  // a named channel's text may need escapes
  }
  return 256 + (p.id.size() + p.name.size() + p.mac.size()) * 6 + keys +
         values * (platform::json::kMaxNumberChars + 2);
}

}  // namespace

void write_json(platform::json::Writer& w, const DataPacket& p) {
  w.begin_object();
  w.key("device");
  write_json(w, p.device);
  w.key("id").string(p.id);
  w.key("name").string(p.name);
  w.key("mac").string(p.mac);
  // The percent is written as an integer, so an 8-bit value appears as a number and never as a
  // character.
  if (p.download_progress) w.key("download_progress").unsigned_integer(*p.download_progress);
  w.key("packet_type");
  write_json(w, p.packet_type);
  w.key("status");
  write_json(w, p.status);
  w.key("received_at").number(p.received_at);
  if (p.sample_rate) w.key("sample_rate").number(*p.sample_rate);
  if (!p.timestamps.empty()) {
    w.key("timestamps").numbers(p.timestamps);
  }
  if (!p.data.empty()) {
    w.key("data").begin_object();
    for (const auto& [channel, values] : p.data) {
      w.key(json_key(channel)).numbers(values);
    }
    w.end_object();
  }
  if (p.samples_lost != 0) w.key("samples_lost").unsigned_integer(p.samples_lost);
  w.end_object();
}

std::string to_json(const DataPacket& packet, platform::json::Layout layout) {
  platform::json::Writer w(layout);
  // Pretty layout doubles the estimate to leave room for its indentation and line breaks.
  w.reserve(estimated_size(packet) * (layout == platform::json::Layout::Pretty ? 2 : 1));
  write_json(w, packet);
  return w.take();
}

std::string debug_text(const DataPacket& p) {
  std::string out;
  platform::text::DebugStruct(out, "DataPacket")
      .field("device", p.device)
      .field("id", p.id)
      .field("name", p.name)
      .field("mac", p.mac)
      .field("download_progress", p.download_progress)
      .field("packet_type", p.packet_type)
      .field("status", p.status)
      .field("received_at", p.received_at)
      .field("sample_rate", p.sample_rate)
      .field("timestamps", p.timestamps)
      .field("data", p.data)
      .field("samples_lost", p.samples_lost)
      .finish();
  return out;
}

DataPacketBuilder::DataPacketBuilder(PacketType type, double received_at,
                                     std::optional<DeviceType> device)
    : packet_type(std::move(type)), received_at(received_at), device(device) {}

DataPacketBuilder& DataPacketBuilder::add_channel(BioChannel channel,
                                                  std::vector<double> values) & {
  channels.emplace_back(std::move(channel), std::move(values));
  return *this;
}

DataPacketBuilder DataPacketBuilder::add_channel(BioChannel channel,
                                                 std::vector<double> values) && {
  // Inside an `&&` member `*this` is an lvalue, so this call resolves to the `&` overload and does
  // not recurse.
  add_channel(std::move(channel), std::move(values));
  return std::move(*this);
}

DataPacketBuilder& DataPacketBuilder::add_single_value(BioChannel channel, double value) & {
  // Checking the level first means `plain_number` only formats the value when the debug line will
  // actually be written.
  if (platform::log::enabled(platform::log::Level::Debug)) {
    platform::log::debug(kTarget, "Adding single value: {} to channel: {}",
                         platform::json::plain_number(value), channel);
  }
  // Only the first single value stamps the packet. Two calls with channels A and B give timestamps
  // [received_at] with A:[x] and B:[y], so every channel keeps one value per timestamp.
  if (timestamps.empty()) timestamps.push_back(received_at);
  channels.emplace_back(std::move(channel), std::vector<double>{value});
  return *this;
}

DataPacketBuilder DataPacketBuilder::add_single_value(BioChannel channel, double value) && {
  add_single_value(std::move(channel), value);
  return std::move(*this);
}

DataPacketBuilder& DataPacketBuilder::with_event(std::uint8_t code, double time) & {
  // `assign` discards any earlier timestamps, including one stamped by `add_single_value`, so the
  // event time becomes the packet's only timestamp.
  timestamps.assign(1, time);
  channels.emplace_back(BioChannel::Event, std::vector<double>{static_cast<double>(code)});
  return *this;
}

DataPacketBuilder DataPacketBuilder::with_event(std::uint8_t code, double time) && {
  with_event(code, time);
  return std::move(*this);
}

DataPacket DataPacketBuilder::build(std::string id, std::string mac, std::string name) && {
  DataPacket packet;
  for (auto& [channel, values] : channels) {
    platform::log::debug(kTarget, "Building channel: {} with {} values", channel, values.size());
    // The map orders channels by key whatever their insertion order. For a channel given twice,
    // the later list overwrites the earlier one.
    packet.data.insert_or_assign(std::move(channel), std::move(values));
  }
  // After the moves the builder still holds pairs whose contents were moved away; clearing leaves
  // it with no channels at all.
  channels.clear();
  // A builder made without a device type yields a packet marked Invalid.
  packet.device = device.value_or(DeviceType::Invalid);
  packet.id = std::move(id);
  packet.name = std::move(name);
  packet.mac = std::move(mac);
  packet.download_progress = download_progress;
  packet.packet_type = std::move(packet_type);
  packet.status = status;
  packet.received_at = received_at;
  packet.sample_rate = sample_rate;
  packet.timestamps = std::move(timestamps);
  packet.samples_lost = samples_lost;
  return packet;
}

}  // namespace orvane::device
