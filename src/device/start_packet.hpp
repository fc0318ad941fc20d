// The 65-byte start record: the whole configuration the host sends with the
// start-acquisition and set-default-configuration commands, echoed back by the device in
// a start-packet frame. Fields in wire order, no gaps; every multi-byte field is
// little-endian except `year`, which is big-endian. A boolean field is one byte, 0 or 1;
// reading any other value fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/binary/record.hpp"
#include "platform/result/expected.hpp"

namespace orvane::device {

struct StartPacket {
  static constexpr std::size_t kSize = 65;

  bool ecg_enabled = false;
  bool emg_enabled = false;
  std::uint8_t eda_enabled_mode = 0;  // 0 off, 1 DC, 2 AC excitation
  bool imu_enabled = false;
  bool ppg_enabled = false;
  std::uint8_t ble_power_index = 0;  // 0, 4, 8
  bool legacy_filter_enabled = false;
  std::uint16_t ecg_fc_low = 0;
  std::uint16_t ecg_fc_high = 0;
  std::uint16_t emg_fc_low = 0;
  std::uint16_t emg_fc_high = 0;
  std::uint16_t eda_fc_low = 0;
  std::uint16_t eda_fc_high = 0;
  std::uint8_t memory_mode = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint16_t year = 0;  // big-endian on the wire
  std::uint8_t ppg_ir_current = 0;
  std::uint8_t ppg_red_current = 0;
  std::uint8_t ppg_green_current = 0;
  std::uint8_t ppg_blue_current = 0;
  // The EMG notch as three flags. The first two are plain bytes that a received record
  // compares with 1; only `notch_50hz` is a boolean field.
  std::uint8_t legacy_notch_activated = 0;
  std::uint8_t notch_60hz = 0;
  bool notch_50hz = false;
  std::uint32_t eda_frequency = 0;
  bool low_latency = false;
  bool enable_status_led = false;
  bool is_new_firmware = false;
  std::uint8_t adc_sampling_frequency = 0;  // base-rate code: 500, 1000, 1600, 2000, 8000 Hz
  std::uint8_t ecg_prescaler = 0;
  std::uint8_t emg_prescaler = 0;
  bool ecg_fir_enabled = false;
  bool emg_fir_enabled = false;
  bool bioz_fir_enabled = false;  // "bioz" is the EDA channel
  bool ecg_notch_dc_enabled = false;
  bool emg_notch_dc_enabled = false;
  bool bioz_notch_dc_enabled = false;
  bool ecg_notch_enabled = false;
  bool emg_notch_enabled = false;
  bool bioz_notch_enabled = false;
  std::uint8_t ppg_adc_range = 0;
  std::uint8_t ppg_adc_fs = 0;
  std::uint8_t ppg_averaging = 0;
  std::uint8_t imu_fs = 0;
  std::uint8_t imu_accelerometer_range = 0;
  std::uint8_t imu_gyroscope_range = 0;
  std::uint8_t imu_bandwidth_index = 0;
  std::uint16_t eda_fs = 0;
  std::uint8_t high_gain_mode = 0;  // a number (0 or 1 when sent), not a boolean field
  std::uint16_t st_prescaler = 0;

  bool operator==(const StartPacket&) const = default;

  std::array<std::uint8_t, kSize> to_bytes() const;
  // Exactly 65 bytes. Errors are the reader's texts, "Parse error: cannot parse bool value: 2".
  static platform::Expected<StartPacket, std::string> from_bytes(
      std::span<const std::uint8_t> bytes);
  // "StartPacket { ecg_enabled: true, ..., st_prescaler: 2000 }"
  std::string debug_text() const;

  // The wire layout, for platform/binary's reader, writer and printer.
  template <class Fields, class Self>
  static constexpr void describe(Fields& f, Self& p) {
    using platform::binary::ByteOrder;
    f.field("ecg_enabled", p.ecg_enabled);
    f.field("emg_enabled", p.emg_enabled);
    f.field("eda_enabled_mode", p.eda_enabled_mode);
    f.field("imu_enabled", p.imu_enabled);
    f.field("ppg_enabled", p.ppg_enabled);
    f.field("ble_power_index", p.ble_power_index);
    f.field("legacy_filter_enabled", p.legacy_filter_enabled);
    f.field("ecg_fc_low", p.ecg_fc_low);
    f.field("ecg_fc_high", p.ecg_fc_high);
    f.field("emg_fc_low", p.emg_fc_low);
    f.field("emg_fc_high", p.emg_fc_high);
    f.field("eda_fc_low", p.eda_fc_low);
    f.field("eda_fc_high", p.eda_fc_high);
    f.field("memory_mode", p.memory_mode);
    f.field("hour", p.hour);
    f.field("minute", p.minute);
    f.field("second", p.second);
    f.field("month", p.month);
    f.field("day", p.day);
    f.field("year", p.year, ByteOrder::Big);
    f.field("ppg_ir_current", p.ppg_ir_current);
    f.field("ppg_red_current", p.ppg_red_current);
    f.field("ppg_green_current", p.ppg_green_current);
    f.field("ppg_blue_current", p.ppg_blue_current);
    f.field("legacy_notch_activated", p.legacy_notch_activated);
    f.field("notch_60hz", p.notch_60hz);
    f.field("notch_50hz", p.notch_50hz);
    f.field("eda_frequency", p.eda_frequency);
    f.field("low_latency", p.low_latency);
    f.field("enable_status_led", p.enable_status_led);
    f.field("is_new_firmware", p.is_new_firmware);
    f.field("adc_sampling_frequency", p.adc_sampling_frequency);
    f.field("ecg_prescaler", p.ecg_prescaler);
    f.field("emg_prescaler", p.emg_prescaler);
    f.field("ecg_fir_enabled", p.ecg_fir_enabled);
    f.field("emg_fir_enabled", p.emg_fir_enabled);
    f.field("bioz_fir_enabled", p.bioz_fir_enabled);
    f.field("ecg_notch_dc_enabled", p.ecg_notch_dc_enabled);
    f.field("emg_notch_dc_enabled", p.emg_notch_dc_enabled);
    f.field("bioz_notch_dc_enabled", p.bioz_notch_dc_enabled);
    f.field("ecg_notch_enabled", p.ecg_notch_enabled);
    f.field("emg_notch_enabled", p.emg_notch_enabled);
    f.field("bioz_notch_enabled", p.bioz_notch_enabled);
    f.field("ppg_adc_range", p.ppg_adc_range);
    f.field("ppg_adc_fs", p.ppg_adc_fs);
    f.field("ppg_averaging", p.ppg_averaging);
    f.field("imu_fs", p.imu_fs);
    f.field("imu_accelerometer_range", p.imu_accelerometer_range);
    f.field("imu_gyroscope_range", p.imu_gyroscope_range);
    f.field("imu_bandwidth_index", p.imu_bandwidth_index);
    f.field("eda_fs", p.eda_fs);
    f.field("high_gain_mode", p.high_gain_mode);
    f.field("st_prescaler", p.st_prescaler);
  }
};

}  // namespace orvane::device
