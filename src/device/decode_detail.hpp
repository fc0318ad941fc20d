// Shared by the decoder's source files only: byte readers for frame fields and the
// branches of `decode_data` that live in files of their own.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "device/hardware.hpp"

namespace orvane::device::decode_detail {

inline constexpr std::string_view kTarget = "orvane::device::hardware";

using Bytes = std::span<const std::uint8_t>;

// Callers check bounds; `p` points at the field's first byte.
inline std::uint16_t u16_be(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t u32_be(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
inline std::uint32_t u32_le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
inline std::int16_t i16_le(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
inline float f32_le(const std::uint8_t* p) { return std::bit_cast<float>(u32_le(p)); }
inline float f32_be(const std::uint8_t* p) { return std::bit_cast<float>(u32_be(p)); }

// The low-latency kinds (codes 6 and 7): the sensor sections' packets in output order.
std::vector<DataPacketBuilder> decode_low_latency(HardwareDevice& device, Bytes frame,
                                                  double received_at);
std::vector<DataPacketBuilder> decode_low_latency_ext(HardwareDevice& device, Bytes frame,
                                                      double received_at);

// The control and event kinds: apply the frame to the model and complete `builder` (made
// for the frame's kind, stamped with the model's type before the frame) with its channels,
// timestamps and status.
void decode_control(HardwareDevice& device, Bytes frame, DataPacketBuilder& builder);

}  // namespace orvane::device::decode_detail
