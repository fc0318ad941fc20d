// The records carried by the device's self-report frames: the status report (kind 0xEE,
// bytes 1-17) and the device information (kind 0xA0, bytes 1-6). Both are read with the
// binary record reader, so a boolean byte other than 0 or 1 makes a status record
// unreadable. Their diagnostic forms ("StatusPacket { flash_pages_used: 1000, ... }") are
// what the decoder logs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/binary/record.hpp"

namespace orvane::device {

struct StatusPacket {
  static constexpr std::size_t kSize = 17;

  std::uint32_t flash_pages_used = 0;  // big-endian
  bool is_recording = false;
  bool led1_state = false;
  bool led2_state = false;
  bool motor_state = false;
  float temperature = 0.0f;      // little-endian
  float battery_voltage = 0.0f;  // volts, little-endian
  std::uint8_t memory_size_gb = 0;

  bool operator==(const StatusPacket&) const = default;

  template <class Fields, class Self>
  static constexpr void describe(Fields& f, Self& p) {
    using platform::binary::ByteOrder;
    f.field("flash_pages_used", p.flash_pages_used, ByteOrder::Big);
    f.field("is_recording", p.is_recording);
    f.field("led1_state", p.led1_state);
    f.field("led2_state", p.led2_state);
    f.field("motor_state", p.motor_state);
    f.field("temperature", p.temperature);
    f.field("battery_voltage", p.battery_voltage);
    f.field("memory_size_gb", p.memory_size_gb);
  }
};

struct DeviceInfoPacket {
  static constexpr std::size_t kSize = 6;

  std::uint8_t device_type = 0;  // 1 Pellion, 2 Lumora
  std::uint8_t hardware_version = 0;
  std::uint8_t memory_size = 0;  // GB
  std::uint8_t imu_type = 0;     // 233 is the ICM45686
  std::uint8_t firmware_version = 0;
  std::uint8_t firmware_revision = 0;

  bool operator==(const DeviceInfoPacket&) const = default;

  template <class Fields, class Self>
  static constexpr void describe(Fields& f, Self& p) {
    f.field("device_type", p.device_type);
    f.field("hardware_version", p.hardware_version);
    f.field("memory_size", p.memory_size);
    f.field("imu_type", p.imu_type);
    f.field("firmware_version", p.firmware_version);
    f.field("firmware_revision", p.firmware_revision);
  }
};

static_assert(platform::binary::record_size<StatusPacket>() == StatusPacket::kSize);
static_assert(platform::binary::record_size<DeviceInfoPacket>() == DeviceInfoPacket::kSize);

}  // namespace orvane::device
