// How a device is identified. `DeviceDescriptor` describes a discovered or connected
// device, or, made from a user's handle, the device a search looks for. The device id
// chosen by `resolve_device_id` keys sessions, the configuration registry, recordings and
// exports everywhere else.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "device/types.hpp"
#include "platform/json/writer.hpp"
#include "transport/service_data.hpp"

namespace orvane::transport {

struct DeviceDescriptor {
  std::string name;  // advertised local name; empty when none, or made from an address handle
  std::string id;    // Bluetooth address: "AA:BB:CC:DD:EE:FF" from a peripheral, as typed
                     // when made from a handle
  std::optional<ServiceData> service_data;

  // A search descriptor for a user's handle: an address handle goes to `id`, anything
  // else (the empty handle included) to `name`; the handle is kept exactly as typed.
  static DeviceDescriptor from_handle(std::string_view handle);

  bool operator==(const DeviceDescriptor&) const = default;
};

// "{name} ({id})".
std::string display_text(const DeviceDescriptor& descriptor);
// {"name": ..., "id": ...} and "service_data": {"generic_name": ...} only when present.
void write_json(platform::json::Writer& w, const DeviceDescriptor& descriptor);

// The generic name when the device advertises one, else the address.
std::string resolve_device_id(const DeviceDescriptor& descriptor);
// The family of the generic name when it names one, else that of the local name.
device::DeviceType resolve_device_type(const DeviceDescriptor& descriptor);

// The address a handle spells, as "AA:BB:CC:DD:EE:FF": six ":"-separated hexadecimal
// numbers of 0 to 255, or exactly twelve hexadecimal digits without ":", in either case.
// None when the handle is a name.
std::optional<std::string> canonical_address(std::string_view handle);

}  // namespace orvane::transport

template <>
struct fmt::formatter<orvane::transport::DeviceDescriptor> : fmt::formatter<std::string_view> {
  auto format(const orvane::transport::DeviceDescriptor& d, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(orvane::transport::display_text(d), ctx);
  }
};
