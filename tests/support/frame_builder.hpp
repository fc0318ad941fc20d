// Test helpers for the frame decoder: a 227-byte frame written field by field at byte
// offsets in either byte order, and a model on a hand-set clock that decodes frames into
// finished packets.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/hardware.hpp"
#include "device/packets.hpp"

namespace test_support {

class Frame {
 public:
  explicit Frame(std::uint8_t kind, std::size_t size = orvane::device::kFrameSize)
      : bytes_(size, 0) {
    if (size > 0) bytes_[0] = kind;
  }

  Frame& u8(std::size_t at, std::uint8_t v) {
    bytes_.at(at) = v;
    return *this;
  }
  Frame& raw(std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) bytes_.at(at++) = b;
    return *this;
  }
  Frame& u16_be(std::size_t at, std::uint16_t v) { return put_be(at, v, 2); }
  Frame& u32_be(std::size_t at, std::uint32_t v) { return put_be(at, v, 4); }
  Frame& u32_le(std::size_t at, std::uint32_t v) { return put_le(at, v, 4); }
  Frame& i16_le(std::size_t at, std::int16_t v) {
    return put_le(at, static_cast<std::uint16_t>(v), 2);
  }
  Frame& f32_le(std::size_t at, float v) { return put_le(at, std::bit_cast<std::uint32_t>(v), 4); }
  Frame& f32_be(std::size_t at, float v) { return put_be(at, std::bit_cast<std::uint32_t>(v), 4); }
  // A PPG group: 5-bit colour tag, 19-bit raw value, big-endian.
  Frame& ppg_group(std::size_t at, std::uint8_t tag, std::uint32_t raw) {
    return put_be(at, (std::uint32_t{tag} << 19) | (raw & 0x7FFFF), 3);
  }

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  operator std::span<const std::uint8_t>() const { return bytes_; }  // NOLINT

 private:
  Frame& put_be(std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      bytes_.at(at + i) = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
    }
    return *this;
  }
  Frame& put_le(std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      bytes_.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
    }
    return *this;
  }

  std::vector<std::uint8_t> bytes_;
};

// 2023-11-14 22:13:20.123 UTC: received_at reads 1700000000.123.
inline constexpr std::int64_t kStartMillis = 1700000000123;

// A model on a hand-set clock. `decode` finishes every builder with fixed id, MAC and name.
struct Decoder {
  explicit Decoder(orvane::device::DeviceType type = orvane::device::DeviceType::Pellion)
      : clock(std::make_shared<orvane::device::ManualClock>(
            orvane::device::Clock::TimePoint{std::chrono::milliseconds{kStartMillis}})),
        device(type, clock) {}

  std::vector<orvane::device::DataPacket> decode(std::span<const std::uint8_t> frame) {
    std::vector<orvane::device::DataPacket> out;
    for (auto& builder : device.decode_data(frame)) {
      out.push_back(std::move(builder).build("ID", "MAC", "NAME"));
    }
    return out;
  }
  // Exactly one packet, or a test failure and an empty packet.
  orvane::device::DataPacket decode_one(std::span<const std::uint8_t> frame) {
    auto packets = decode(frame);
    if (packets.size() != 1) {
      ADD_FAILURE() << "expected one packet, got " << packets.size();
      return {};
    }
    return std::move(packets.front());
  }

  std::shared_ptr<orvane::device::ManualClock> clock;
  orvane::device::HardwareDevice device;
};

// The JSON keys every packet starts with, for a packet decoded by `Decoder`.
inline std::string json_head(std::string_view device = "Pellion") {
  return std::string(R"({"device":")") + std::string(device) +
         R"(","id":"ID","name":"NAME","mac":"MAC",)";
}

}  // namespace test_support
