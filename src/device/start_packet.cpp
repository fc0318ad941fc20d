/*
 * Converts the 65-byte start record to and from its wire bytes and builds its debug text, each by
 * handing the field layout in `describe` to the generic record writer, reader and printer of
 * platform/binary.
 */
#include "device/start_packet.hpp"

#include <algorithm>

namespace orvane::device {

// Fails the build if the fields listed in `describe` no longer add up to the 65 bytes of `kSize`.
static_assert(platform::binary::record_size<StartPacket>() == StartPacket::kSize);

std::array<std::uint8_t, StartPacket::kSize> StartPacket::to_bytes() const {
  const auto bytes = platform::binary::write_record(*this);
  std::array<std::uint8_t, kSize> out{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), kSize), out.begin());
  return out;
}

platform::Expected<StartPacket, std::string> StartPacket::from_bytes(
    std::span<const std::uint8_t> bytes) {
  return platform::binary::read_record<StartPacket>(bytes).transform_error(
      [](const platform::binary::ReadError& error) { return error.message(); });
}

std::string StartPacket::debug_text() const {
  return platform::binary::record_debug_text("StartPacket", *this);
}

}  // namespace orvane::device
