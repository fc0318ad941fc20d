/*
 * Checks the 65-byte start packet codec: from_bytes parses a fixed-size record into named fields
 * and reports failure as an error string, to_bytes writes the fields back, and debug_text prints
 * them all. The default record is parsed, checked field by field, and must re-encode byte for
 * byte. The other cases pin the byte order of multi-byte fields, which bytes must be strict
 * booleans, the exact-length rule and the layout of the diagnostic text.
 */
#include "device/start_packet.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::device {
namespace {

// A Pellion model with every default, encoded at 2025-03-04 05:06:07 local time.
const std::vector<std::uint8_t> kDefaultPellion = {
    0x01, 0x01, 0x01, 0x01, 0x01, 0x08, 0x01, 0x00, 0x00, 0x1E, 0x00, 0x14, 0x00,
    0xC2, 0x01, 0x00, 0x00, 0x05, 0x00, 0x02, 0x05, 0x06, 0x07, 0x03, 0x04, 0x07,
    0xE9, 0x09, 0x09, 0x09, 0x09, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    0x01, 0x01, 0x03, 0x04, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x02, 0x04, 0x08, 0x03, 0x07, 0x04, 0x32, 0x00, 0x01, 0xD0, 0x07,
};

// A round trip: passing proves to_bytes is the exact inverse of from_bytes for the default record,
// so a changed field offset or width shows up here twice.
TEST(StartPacket, ReadsTheDefaultRecordAndWritesItBackUnchanged) {
  // Guards the table itself, so a change to kSize fails here first rather than as a confusing
  // parse error below.
  ASSERT_EQ(kDefaultPellion.size(), StartPacket::kSize);
  const auto parsed = StartPacket::from_bytes(kDefaultPellion);
  // parsed.error() is streamed only when the assertion fails, putting the parser's own message
  // into the test log.
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const StartPacket& p = *parsed;
  EXPECT_TRUE(p.ecg_enabled);
  EXPECT_EQ(p.eda_enabled_mode, 1);
  EXPECT_EQ(p.ble_power_index, 8);
  EXPECT_EQ(p.ecg_fc_high, 30);
  EXPECT_EQ(p.emg_fc_low, 20);
  EXPECT_EQ(p.emg_fc_high, 450);
  EXPECT_EQ(p.eda_fc_high, 5);
  EXPECT_EQ(p.memory_mode, 2);
  EXPECT_EQ(p.hour, 5);
  EXPECT_EQ(p.minute, 6);
  EXPECT_EQ(p.second, 7);
  EXPECT_EQ(p.month, 3);
  EXPECT_EQ(p.day, 4);
  EXPECT_EQ(p.year, 2025);  // big-endian 07 E9
  EXPECT_EQ(p.ppg_blue_current, 9);
  EXPECT_EQ(p.legacy_notch_activated, 1);
  EXPECT_EQ(p.notch_60hz, 1);
  EXPECT_FALSE(p.notch_50hz);
  // eda_frequency is a four-byte field (offsets 34 to 37, as the next test shows), and it is zero
  // in the default record.
  EXPECT_EQ(p.eda_frequency, 0u);
  EXPECT_TRUE(p.is_new_firmware);
  EXPECT_EQ(p.adc_sampling_frequency, 3);
  EXPECT_EQ(p.ecg_prescaler, 4);
  EXPECT_EQ(p.emg_prescaler, 1);
  EXPECT_TRUE(p.bioz_notch_enabled);
  EXPECT_EQ(p.ppg_adc_range, 1);
  EXPECT_EQ(p.ppg_adc_fs, 2);
  EXPECT_EQ(p.ppg_averaging, 4);
  EXPECT_EQ(p.imu_fs, 8);
  EXPECT_EQ(p.imu_accelerometer_range, 3);
  EXPECT_EQ(p.imu_gyroscope_range, 7);
  EXPECT_EQ(p.imu_bandwidth_index, 4);
  EXPECT_EQ(p.eda_fs, 50);
  EXPECT_EQ(p.high_gain_mode, 1);
  EXPECT_EQ(p.st_prescaler, 2000);  // little-endian D0 07

  // to_bytes returns a fixed-size container, so it is copied into a vector to compare with the
  // table.
  const auto bytes = p.to_bytes();
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), kDefaultPellion);
}

// Starts from a default-constructed packet and reads raw offsets. Year at 25 and 26 is big-endian,
// so 2025 gives 07 E9. eda_frequency at 34 to 37, st_prescaler at 63 and 64, and emg_fc_high at 13
// and 14 are little-endian: 1000 gives E8 03 00 00, 500 gives F4 01 and 0x1234 gives 34 12.
TEST(StartPacket, MultiByteFieldsKeepTheirByteOrder) {
  StartPacket p;
  p.year = 2025;
  p.eda_frequency = 1000;
  p.st_prescaler = 500;
  p.emg_fc_high = 0x1234;
  const auto bytes = p.to_bytes();
  EXPECT_EQ(bytes[25], 0x07);
  EXPECT_EQ(bytes[26], 0xE9);
  EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 34, bytes.begin() + 38)),
            (std::vector<std::uint8_t>{0xE8, 0x03, 0x00, 0x00}));
  EXPECT_EQ(bytes[63], 0xF4);
  EXPECT_EQ(bytes[64], 0x01);
  EXPECT_EQ(bytes[13], 0x34);
  EXPECT_EQ(bytes[14], 0x12);
}

// Setting any listed offset to 2 must make parsing fail with the bool error, so each of these
// bytes accepts only 0 or 1.
TEST(StartPacket, BooleanBytesMustBeZeroOrOne) {
  // Offsets of the boolean fields; the numeric flag bytes beside them accept any value.
  for (std::size_t offset :
       {0u, 1u, 3u, 4u, 6u, 33u, 38u, 39u, 40u, 44u, 45u, 46u, 47u, 48u, 49u, 50u, 51u, 52u}) {
    auto bytes = kDefaultPellion;
    bytes[offset] = 2;
    const auto parsed = StartPacket::from_bytes(bytes);
    ASSERT_FALSE(parsed.has_value()) << offset;
    EXPECT_EQ(parsed.error(), "Parse error: cannot parse bool value: 2");
  }
  // These offsets hold numeric flags, so 7 parses; if one of them became a bool field, this loop
  // would fail.
  for (std::size_t offset : {2u, 5u, 31u, 32u, 62u}) {
    auto bytes = kDefaultPellion;
    bytes[offset] = 7;
    EXPECT_TRUE(StartPacket::from_bytes(bytes).has_value()) << offset;
  }
  auto bytes = kDefaultPellion;
  // 0xFF checks that the error message prints the byte as unsigned decimal 255 and not as a
  // negative value.
  bytes[0] = 0xFF;
  EXPECT_EQ(StartPacket::from_bytes(bytes).error(), "Parse error: cannot parse bool value: 255");
}

// The length must equal kSize exactly: one byte short, one byte long and empty input are all
// rejected.
TEST(StartPacket, InputMustBeExactly65Bytes) {
  auto shorter = kDefaultPellion;
  shorter.pop_back();
  EXPECT_FALSE(StartPacket::from_bytes(shorter).has_value());
  auto longer = kDefaultPellion;
  longer.push_back(0);
  EXPECT_FALSE(StartPacket::from_bytes(longer).has_value());
  EXPECT_FALSE(StartPacket::from_bytes({}).has_value());
}

// The text names every field in wire order, with bools as true or false and numbers in decimal;
// the hardware log test expects this same string, so a change here must be copied there.
TEST(StartPacket, DiagnosticTextListsEveryFieldInOrder) {
  EXPECT_EQ(
      StartPacket::from_bytes(kDefaultPellion)->debug_text(),
      "StartPacket { ecg_enabled: true, emg_enabled: true, eda_enabled_mode: 1, imu_enabled: true, "
      "ppg_enabled: true, ble_power_index: 8, legacy_filter_enabled: true, ecg_fc_low: 0, "
      "ecg_fc_high: 30, emg_fc_low: 20, emg_fc_high: 450, eda_fc_low: 0, eda_fc_high: 5, "
      "memory_mode: 2, hour: 5, minute: 6, second: 7, month: 3, day: 4, year: 2025, "
      "ppg_ir_current: 9, ppg_red_current: 9, ppg_green_current: 9, ppg_blue_current: 9, "
      "legacy_notch_activated: 1, notch_60hz: 1, notch_50hz: false, eda_frequency: 0, "
      "low_latency: true, enable_status_led: true, is_new_firmware: true, "
      "adc_sampling_frequency: 3, ecg_prescaler: 4, emg_prescaler: 1, ecg_fir_enabled: true, "
      "emg_fir_enabled: true, bioz_fir_enabled: true, ecg_notch_dc_enabled: true, "
      "emg_notch_dc_enabled: true, bioz_notch_dc_enabled: true, ecg_notch_enabled: true, "
      "emg_notch_enabled: true, bioz_notch_enabled: true, ppg_adc_range: 1, ppg_adc_fs: 2, "
      "ppg_averaging: 4, imu_fs: 8, imu_accelerometer_range: 3, imu_gyroscope_range: 7, "
      "imu_bandwidth_index: 4, eda_fs: 50, high_gain_mode: 1, st_prescaler: 2000 }");
}

}  // namespace
}  // namespace orvane::device
