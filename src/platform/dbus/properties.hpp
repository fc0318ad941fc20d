// The container types of the D-Bus properties and object-manager interfaces, and their
// conversion from the generic `Value` read off a message.
//
// Conversions check the wire type and fail with an InvalidArgs error naming what was
// expected, so a peer that sends a malformed reply is reported, never trusted.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/dbus/error.hpp"
#include "platform/dbus/value.hpp"
#include "platform/result/expected.hpp"

namespace platform::dbus {

// a{sv}, with the variants unwrapped (one level).
using PropertyMap = std::map<std::string, Value>;
// a{sa{sv}}: interface name -> its properties.
using InterfaceMap = std::map<std::string, PropertyMap>;
// a{oa{sa{sv}}}: object path -> its interfaces (GetManagedObjects).
using ManagedObjects = std::map<std::string, InterfaceMap>;
// a{sv} whose variants hold byte arrays, keyed by UUID text (BlueZ ServiceData).
using ByteMap = std::map<std::string, Bytes>;

Expected<PropertyMap, Error> to_property_map(const Value& value);
Expected<InterfaceMap, Error> to_interface_map(const Value& value);
Expected<ManagedObjects, Error> to_managed_objects(const Value& value);
// Entries whose variant does not hold "ay" are left out.
Expected<ByteMap, Error> to_byte_map(const Value& value);
Expected<std::vector<std::string>, Error> to_strings(const Value& value);
// "ao" as path texts.
Expected<std::vector<std::string>, Error> to_object_paths(const Value& value);

// Typed look-ups in a property map: none when the key is absent or has another type.
const std::string* find_string(const PropertyMap& properties, const std::string& key);
const bool* find_bool(const PropertyMap& properties, const std::string& key);
const Bytes* find_bytes(const PropertyMap& properties, const std::string& key);
const ObjectPath* find_object_path(const PropertyMap& properties, const std::string& key);

}  // namespace platform::dbus
