/*
 * Turns users' address handles into one spelling and builds, prints and resolves device
 * descriptors. `canonical_address` accepts a colon-separated or a bare twelve-digit form, checks
 * each byte with `hex_byte` and prints the result with `render_address`. `from_handle` uses that
 * test to decide whether a handle fills `id` or `name`. The two `resolve_` functions prefer the
 * advertised generic name and fall back to the address or local name.
 */
#include "transport/descriptor.hpp"

#include <charconv>

namespace orvane::transport {

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A hexadecimal number of 0 to 255 (any number of leading zeros), or none.
std::optional<unsigned> hex_byte(std::string_view text) {
  // An empty part is refused, so "AA::BB:CC:DD:EE:FF" is not an address.
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!is_hex_digit(c)) return std::nullopt;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // Three or more significant digits exceed 255: "100" is refused, while "0100" is refused too,
  // since it strips to "100".
  if (text.size() > 2) return std::nullopt;
  unsigned value = 0;
  // Every character is already a hex digit and at most two remain, so the parse cannot fail or
  // overflow, and its result is not checked.
  std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return value;
}

// Each byte is printed as two uppercase digits, so a byte of 10 becomes "0A" whatever case or
// padding the handle used.
std::string render_address(const unsigned (&bytes)[6]) {
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", bytes[0], bytes[1], bytes[2],
                     bytes[3], bytes[4], bytes[5]);
}

}  // namespace

std::optional<std::string> canonical_address(std::string_view handle) {
  unsigned bytes[6] = {};
  // A single colon anywhere commits the handle to the colon form; it is never retried as twelve
  // bare digits.
  if (handle.find(':') != std::string_view::npos) {
    std::size_t part = 0;
    for (;;) {
      const auto colon = handle.find(':');
      const auto value = hex_byte(handle.substr(0, colon));
      // Checking `part == 6` before storing refuses a seventh part, as in "1:2:3:4:5:6:7", without
      // writing past `bytes`.
      if (!value || part == 6) return std::nullopt;
      bytes[part++] = *value;
      // The last part has no colon after it, so `substr(0, npos)` took the rest of the handle and
      // the loop ends here.
      if (colon == std::string_view::npos) break;
      handle.remove_prefix(colon + 1);
    }
    // Fewer than six parts, as in "AA:BB:CC", is not an address.
    if (part != 6) return std::nullopt;
    return render_address(bytes);
  }
  // The bare form is exactly two digits per byte: "aabbccddeeff" becomes "AA:BB:CC:DD:EE:FF", and
  // "abc" of any other length is refused.
  if (handle.size() != 12) return std::nullopt;
  for (std::size_t i = 0; i < 6; ++i) {
    const auto value = hex_byte(handle.substr(2 * i, 2));
    if (!value) return std::nullopt;
    bytes[i] = *value;
  }
  return render_address(bytes);
}

DeviceDescriptor DeviceDescriptor::from_handle(std::string_view handle) {
  // Only the test uses the canonical form; `id` keeps the handle as typed, so "aabbccddeeff" stays
  // lower-case and without colons.
  if (canonical_address(handle)) return DeviceDescriptor{"", std::string(handle), std::nullopt};
  return DeviceDescriptor{std::string(handle), "", std::nullopt};
}

std::string display_text(const DeviceDescriptor& descriptor) {
  return fmt::format("{} ({})", descriptor.name, descriptor.id);
}

void write_json(platform::json::Writer& w, const DeviceDescriptor& descriptor) {
  w.begin_object();
  w.key("name").string(descriptor.name);
  w.key("id").string(descriptor.id);
  if (descriptor.service_data) {
    w.key("service_data").begin_object();
    w.key("generic_name").string(descriptor.service_data->generic_name);
    w.end_object();
  }
  w.end_object();
}

std::string resolve_device_id(const DeviceDescriptor& descriptor) {
  // A device that advertises service data is keyed by its generic name even when its address is
  // known.
  return descriptor.service_data ? descriptor.service_data->generic_name : descriptor.id;
}

device::DeviceType resolve_device_type(const DeviceDescriptor& descriptor) {
  if (descriptor.service_data) {
    const auto type = device::device_type_from(descriptor.service_data->generic_name);
    // A generic name that names no family falls through to the local name rather than giving
    // Invalid.
    if (type != device::DeviceType::Invalid) return type;
  }
  return device::device_type_from(descriptor.name);
}

}  // namespace orvane::transport
