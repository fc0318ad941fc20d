// What one of the maker's devices advertises about itself under the 16-bit service UUID
// 0xB001: its generic (factory) name, from which the device id and usually the device
// type are taken.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::transport {

// The full form of 0xB001, as BlueZ keys the service-data map.
inline constexpr std::string_view kServiceDataUuid = "0000b001-0000-1000-8000-00805f9b34fb";

struct ServiceData {
  std::string generic_name;  // never empty

  // The payload as UTF-8 text with its trailing NUL characters removed; none when the bytes
  // are not UTF-8 or nothing is left. Devices pad the name with zeros to a fixed size.
  static std::optional<ServiceData> try_from_bytes(std::span<const std::uint8_t> bytes);

  // "Lumora_12_34" for the generic name "lu_12_34": the family name, then everything after
  // the first "_". None without a "_" or when the generic name names no known family.
  std::optional<std::string> default_local_name() const;

  bool operator==(const ServiceData&) const = default;
};

}  // namespace orvane::transport
