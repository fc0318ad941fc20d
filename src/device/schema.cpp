#include "device/schema.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "device/sensors.hpp"
#include "device/types.hpp"
#include "platform/json/writer.hpp"

namespace orvane::device {

namespace {

using platform::json::Writer;

constexpr std::string_view kMetaSchema = "https://json-schema.org/draft/2020-12/schema";

// The definitions one root document collects: each referred type once, in order of first
// reference. Every document starts from a fresh context.
class Context {
 public:
  // The keys of a reference to `type`; the first reference stores its definition.
  void write_reference(Writer& w, SchemaType type) {
    if (std::find(definitions_.begin(), definitions_.end(), type) == definitions_.end()) {
      definitions_.push_back(type);
    }
    std::string target = "#/$defs/";
    target += schema_name(type);
    w.key("$ref").string(target);
  }
  const std::vector<SchemaType>& definitions() const { return definitions_; }

 private:
  std::vector<SchemaType> definitions_;
};

// Building blocks. Each writes its keys into an object the caller has opened; the keys of a
// schema are written in their final order ("description", "type", "format", "properties"
// first, "$defs" last).

void text_keys(Writer& w) { w.key("type").string("string"); }

void number_keys(Writer& w) { w.key("type").string("number").key("format").string("double"); }

void number_list_keys(Writer& w) {
  w.key("type").string("array").key("items").begin_object();
  number_keys(w);
  w.end_object();
}

void optional_number_keys(Writer& w) {
  w.key("type").begin_array().string("number").string("null").end_array();
  w.key("format").string("double");
}

// A channel's values: a lost sample is written as null.
void sample_list_keys(Writer& w) {
  w.key("type").string("array").key("items").begin_object();
  optional_number_keys(w);
  w.end_object();
}

void optional_byte_keys(Writer& w) {
  w.key("type").begin_array().string("integer").string("null").end_array();
  w.key("format").string("uint8").key("minimum").integer(0).key("maximum").integer(255);
}

void count_keys(Writer& w) {
  w.key("type").string("integer").key("format").string("uint64").key("minimum").integer(0);
}

template <class Range, class Text>
void string_enum_keys(Writer& w, const Range& values, Text text_of) {
  w.key("type").string("string").key("enum").begin_array();
  for (const auto& value : values) w.string(text_of(value));
  w.end_array();
}

// ---------------------------------------------------------------------------------------
// The vocabulary

void device_type_keys(Writer& w) {
  w.key("description")
      .string("Vexo Devices Enum\nEnumerates the different Vexo devices that can be configured.");
  string_enum_keys(w, kAllDeviceTypes, [](DeviceType t) { return json_text(t); });
}

void packet_status_keys(Writer& w) {
  w.key("description").string("PacketStatus Enum\nStatus of the received packet");
  string_enum_keys(w, kAllPacketStatuses, [](PacketStatus s) { return json_text(s); });
}

// LowLatencyExt is written with LowLatency's JSON text; the schema names it in an alternative
// of its own. Other is written as the text it carries.
void packet_type_keys(Writer& w) {
  w.key("description")
      .string("PacketType Enum\nTypes of packets that can be received from the device");
  std::vector<PacketKind> plain;
  for (PacketKind kind : kAllPacketKinds) {
    if (kind != PacketKind::LowLatencyExt && kind != PacketKind::Other) plain.push_back(kind);
  }
  w.key("anyOf").begin_array();
  w.begin_object();
  string_enum_keys(w, plain,
                   [](PacketKind kind) { return std::string(json_text(PacketType(kind))); });
  w.end_object();
  w.begin_object();
  w.key("description").string("\"Extended\" low latency");
  w.key("type").string("string");
  w.key("const").string(json_text(PacketType(PacketKind::LowLatencyExt)));
  w.end_object();
  w.begin_object();
  text_keys(w);
  w.end_object();
  w.end_array();
}

// A channel key is a fixed channel's JSON key or, for Other, any name at all.
void bio_channel_keys(Writer& w) {
  w.key("description").string("Enum of all different possible channels on the Vexo device.");
  w.key("anyOf").begin_array();
  w.begin_object();
  string_enum_keys(w, kFixedChannels, [](ChannelKind kind) { return std::string(json_key(kind)); });
  w.end_object();
  w.begin_object();
  text_keys(w);
  w.end_object();
  w.end_array();
}

// The "data" object of a packet, derived from the channel key schema: every fixed key is a
// named property (sorted by bytes), and because Other admits any name, every further key is
// allowed with the same value schema.
void channel_map_keys(Writer& w) {
  std::vector<std::string> names;
  for (ChannelKind kind : kFixedChannels) names.emplace_back(json_key(kind));
  std::sort(names.begin(), names.end());
  w.key("type").string("object");
  w.key("properties").begin_object();
  for (const std::string& name : names) {
    w.key(name).begin_object();
    sample_list_keys(w);
    w.end_object();
  }
  w.end_object();
  w.key("additionalProperties").begin_object();
  sample_list_keys(w);
  w.end_object();
}

// ---------------------------------------------------------------------------------------
// DataPacket

struct PacketProperty {
  std::string_view name;
  std::string_view description;  // empty: none
  // Only the keys every packet carries: a packet leaves "timestamps" and "data" out when
  // they are empty (a device-information packet) and "samples_lost" when it is 0.
  bool required;
  void (*keys)(Writer&, Context&);
};

// In the order of the packet's fields.
constexpr PacketProperty kPacketProperties[] = {
    {"device",
     "Device family. Always known: the decoder stamps it from the owning\nsession's "
     "`HardwareDevice` at build time.",
     true, [](Writer& w, Context& ctx) { ctx.write_reference(w, SchemaType::DeviceType); }},
    {"id",
     "Stable device id (BLE MAC/UUID). Stamped at build time by the session\nthat owns the "
     "decode \u2014 never absent on a packet a consumer can see.",
     true, [](Writer& w, Context&) { text_keys(w); }},
    {"name", "Device local name. Stamped at build time alongside `id`/`mac`.", true,
     [](Writer& w, Context&) { text_keys(w); }},
    {"mac", "Device MAC address. Stamped at build time alongside `id`/`name`.", true,
     [](Writer& w, Context&) { text_keys(w); }},
    {"download_progress", "", false, [](Writer& w, Context&) { optional_byte_keys(w); }},
    {"packet_type", "", true,
     [](Writer& w, Context& ctx) { ctx.write_reference(w, SchemaType::PacketType); }},
    {"status", "", true,
     [](Writer& w, Context& ctx) { ctx.write_reference(w, SchemaType::PacketStatus); }},
    {"received_at",
     "Packet time-of-arrival, in Unix epoch seconds (host wall clock). Distinct\ntime base from "
     "`timestamps`, which is the device-derived per-sample series.",
     true, [](Writer& w, Context&) { number_keys(w); }},
    {"sample_rate", "", false, [](Writer& w, Context&) { optional_number_keys(w); }},
    {"timestamps",
     "Device-derived timestamp for each sample within the `data` map. All\nchannels in this "
     "packet share this series.",
     false, [](Writer& w, Context&) { number_list_keys(w); }},
    {"data", "Channel data - key is the channel, value is the sample values", false,
     [](Writer& w, Context&) { channel_map_keys(w); }},
    {"samples_lost",
     "Total samples lost across this packet. The gaps are also marked in-band\nas `NaN` within "
     "each channel's values to preserve time alignment.",
     false, [](Writer& w, Context&) { count_keys(w); }},
};

void data_packet_keys(Writer& w, Context& ctx) {
  w.key("description")
      .string(
          "Data Packet Struct\n\nRepresents data from a sensor, which may have multiple channels "
          "(e.g., IMU has 7 channels).\nAll channels in a packet share the same timestamps.");
  w.key("type").string("object");
  w.key("properties").begin_object();
  for (const PacketProperty& property : kPacketProperties) {
    w.key(property.name).begin_object();
    if (!property.description.empty()) w.key("description").string(property.description);
    property.keys(w, ctx);
    w.end_object();
  }
  w.end_object();
  w.key("required").begin_array();
  for (const PacketProperty& property : kPacketProperties) {
    if (property.required) w.string(property.name);
  }
  w.end_array();
}

void schema_keys(Writer& w, Context& ctx, SchemaType type) {
  switch (type) {
    case SchemaType::DataPacket:
      return data_packet_keys(w, ctx);
    case SchemaType::PacketType:
      return packet_type_keys(w);
    case SchemaType::BioChannel:
      return bio_channel_keys(w);
    case SchemaType::PacketStatus:
      return packet_status_keys(w);
    case SchemaType::DeviceType:
      return device_type_keys(w);
  }
}

}  // namespace

std::string_view schema_name(SchemaType type) {
  switch (type) {
    case SchemaType::DataPacket:
      return "DataPacket";
    case SchemaType::PacketType:
      return "PacketType";
    case SchemaType::BioChannel:
      return "BioChannel";
    case SchemaType::PacketStatus:
      return "PacketStatus";
    case SchemaType::DeviceType:
      break;
  }
  return "DeviceType";
}

std::string root_schema(SchemaType type) {
  Writer w(platform::json::Layout::Pretty);
  Context ctx;
  w.begin_object();
  w.key("$schema").string(kMetaSchema);
  w.key("title").string(schema_name(type));
  schema_keys(w, ctx, type);
  if (!ctx.definitions().empty()) {
    w.key("$defs").begin_object();
    // By index: a definition may itself refer to a type not yet stored.
    for (std::size_t i = 0; i < ctx.definitions().size(); ++i) {
      const SchemaType referred = ctx.definitions()[i];
      w.key(schema_name(referred)).begin_object();
      schema_keys(w, ctx, referred);
      w.end_object();
    }
    w.end_object();
  }
  w.end_object();
  return w.take();
}

}  // namespace orvane::device
