// JSON Schemas (dialect 2020-12) of the data consumers receive: `DataPacket` and the
// vocabulary it carries. The enumeration lists come from the types' own variant lists and
// JSON texts, so a schema cannot fall behind the code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "device/vocabulary.hpp"

namespace orvane::device {

// The types that have a schema, in the order their schema files are written.
enum class SchemaType : std::uint8_t {
  DataPacket,
  PacketType,
  BioChannel,
  PacketStatus,
  DeviceType
};
inline constexpr auto kAllSchemaTypes = all_variants<SchemaType, SchemaType::DeviceType>();

// The type's name: its document's "title", its key under "$defs" and the last part of a
// "$ref" to it.
std::string_view schema_name(SchemaType type);

// The root document of a type: "$schema" and "title" first, then the type's schema, then,
// when it refers to other types, their schemas under "$defs" in order of first reference.
// Two-space pretty, without a final line end.
std::string root_schema(SchemaType type);

}  // namespace orvane::device
