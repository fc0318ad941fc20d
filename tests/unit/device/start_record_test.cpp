/*
 * Checks how HardwareDevice::make_start_packet turns a device model into the start record. Each
 * test builds a Pellion or Lumora device on the fixed clock from test_support, changes model
 * settings, and compares the record with a known default in which only the named offsets differ.
 * Further tests cover the local date and time, the common ADC clock and the prescalers chosen from
 * the ECG and EMG rates, that encoding leaves the model unchanged, and the log lines written while
 * encoding.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device/hardware.hpp"
#include "platform/log/log.hpp"
#include "support/default_records.hpp"

namespace orvane::device {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the fixed-size record from make_start_packet into a vector so it can be compared with,
// and patched like, the reference records.
Bytes record_of(const HardwareDevice& device) {
  const auto record = device.make_start_packet();
  return Bytes(record.begin(), record.end());
}

// The fixed clock from record_clock keeps the time bytes stable, so each model's whole default
// record can be compared at once.
TEST(StartRecord, DefaultModelsGiveTheKnownRecords) {
  EXPECT_EQ(record_of(HardwareDevice(DeviceType::Pellion, test_support::record_clock())),
            test_support::kDefaultPellionRecord);
  EXPECT_EQ(record_of(HardwareDevice(DeviceType::Lumora, test_support::record_clock())),
            test_support::default_lumora_record());
}

TEST(StartRecord, DateAndTimeAreLocalAndTheYearBigEndian) {
  // 2024-12-31 23:59:58 in a zone five hours west of UTC is already 2025 in UTC.
  HardwareDevice device(DeviceType::Pellion,
                        ManualClock::at_local({2024, 12, 31, 23, 59, 58}, std::chrono::hours{-5}));
  const Bytes record = record_of(device);
  // Offsets 20 to 26 hold hour, minute, second, month, day and a two-byte year. Local time is
  // written, so the year is 2024 (0x07E8, big-endian) even though the UTC instant is already in
  // 2025.
  EXPECT_EQ(Bytes(record.begin() + 20, record.begin() + 27),
            (Bytes{23, 59, 58, 12, 31, 0x07, 0xE8}));
}

// One table row: a setup that changes the default Pellion model, and the exact bytes that must
// then differ from the default record.
struct FieldCase {
  const char* label;
  std::function<void(HardwareDevice&)> setup;
  std::map<std::size_t, std::uint8_t> bytes;  // offset -> value; every other byte as default
};

// Each case starts from a fresh default Pellion device, so the cases cannot affect one another.
TEST(StartRecord, FieldsFollowTheModel) {
  const FieldCase cases[] = {
      {"emg notch 50",
       [](auto& d) { d.emg.mains_notch = MainsNotch::On50; },
       {{31, 1}, {32, 0}, {33, 1}, {51, 1}}},
      {"emg notch off",
       [](auto& d) { d.emg.mains_notch = MainsNotch::Off; },
       {{31, 0}, {32, 0}, {33, 0}, {51, 0}}},
      {"ecg and eda notches have a flag each",
       [](auto& d) {
         // Turning off the ECG and EDA notches clears only bytes 50 and 52, unlike EMG, whose
         // notch setting also drives bytes 31 to 33 and byte 51.
         d.ecg.mains_notch = MainsNotch::Off;
         d.eda.mains_notch = MainsNotch::Off;
       },
       {{50, 0}, {52, 0}}},
      {"eda ac excitation", [](auto& d) { d.eda.freq = 1000; }, {{2, 2}, {34, 0xE8}, {35, 0x03}}},
      {"eda off whatever the frequency",
       [](auto& d) {
         // With EDA disabled, byte 2 is 0 while bytes 34 and 35 still carry 1000; enabled with a
         // nonzero frequency, byte 2 is 2 instead of the default 1.
         d.eda.enabled = false;
         d.eda.freq = 1000;
       },
       {{2, 0}, {34, 0xE8}, {35, 0x03}}},
      {"sensor switches",
       [](auto& d) {
         d.ecg.enabled = false;
         d.emg.enabled = false;
         d.imu.enabled = false;
         d.ppg.enabled = false;
       },
       {{0, 0}, {1, 0}, {3, 0}, {4, 0}}},
      {"radio, filter switch, memory, latency, leds",
       [](auto& d) {
         // Medium radio power is wire value 4 at byte 5, and streaming memory mode writes 0 at
         // byte 19.
         d.ble_power = BlePower::Medium;
         d.filtering = false;
         d.memory_mode = MemoryMode::Streaming;
         d.low_latency_mode = false;
         d.enable_leds = false;
       },
       {{5, 4}, {6, 0}, {19, 0}, {38, 0}, {39, 0}}},
      {"cut-offs keep their low 16 bits",
       [](auto& d) {
         // 70000 is 0x11170, so bytes 7 and 8 hold 0x70 and 0x11 and the 0x10000 bit is lost.
         d.ecg.filter.fc_low = 70000;  // 0x11170
         d.eda.filter.fc_high = 0x1234;
       },
       {{7, 0x70}, {8, 0x11}, {17, 0x34}, {18, 0x12}}},
      {"fir and dc notch switches",
       [](auto& d) {
         d.emg.filter.enabled = false;
         d.eda.dc_notch = false;
       },
       {{45, 0}, {49, 0}}},
      {"ppg currents, range, rate code, averaging",
       [](auto& d) {
         // The PPG currents take one byte per LED at 27 to 30. Max sensitivity writes 3 at 53, 800
         // samples per second writes code 4 at 54, and averaging 32 is sent as the count itself at
         // 55.
         d.ppg.i_ir = 1;
         d.ppg.i_b = 200;
         d.ppg.sensitivity = PpgSensitivity::Max;
         d.ppg.sps = 800;
         d.ppg.avg = 32;
       },
       {{27, 1}, {30, 200}, {53, 3}, {54, 4}, {55, 32}}},
      {"ppg rate without a code is sent as 100", [](auto& d) { d.ppg.sps = 150; }, {{54, 1}}},
      {"imu rate in no table", [](auto& d) { d.imu.fs = 150.0; }, {{56, 4}}},
      {"imu 25 Hz, ranges, bandwidth 42.5",
       [](auto& d) {
         // At 25 Hz the IMU rate code is 10. Bandwidth 42.5 is index 2 at byte 59, and G16 and
         // DPS2000 both encode as 0 at bytes 57 and 58.
         d.imu.fs = 25.0;
         d.imu.bw = 42.5;
         d.imu.accel_range = AccelRange::G16;
         d.imu.gyro_range = GyroRange::DPS2000;
       },
       {{56, 10}, {57, 0}, {58, 0}, {59, 2}}},
      {"ICM45686 codes",
       [](auto& d) {
         // The ICM45686 chip uses its own code tables: the default rate becomes 7 and bandwidth 25
         // becomes index 4.
         d.imu.chip = ImuChip::ICM45686;
         d.imu.bw = 25.0;
       },
       {{56, 7}, {59, 4}}},
      {"eda rate truncated", [](auto& d) { d.eda.fs = 3.9; }, {{60, 3}, {61, 0}}},
      {"gain 995 is normal gain", [](auto& d) { d.ecg.gain = 995; }, {{62, 0}}},
      {"gain 1658 is high gain", [](auto& d) { d.ecg.gain = 1658; }, {{62, 1}}},
      {"ecg 250 emg 1600: exact on 8000",
       [](auto& d) {
         // 250 and 1600 both divide 8000 exactly, which gives ADC code 4, ECG prescaler 8000 / 250
         // = 32 and EMG prescaler 8000 / 1600 = 5. The temperature prescaler at 63 and 64 follows
         // the base to 8000 (40 1F).
         d.ecg.fs = 250.0;
         d.emg.fs = 1600.0;
       },
       {{41, 4}, {42, 32}, {43, 5}, {63, 0x40}, {64, 0x1F}}},
      {"ecg 250 emg 500: exact on 500",
       [](auto& d) {
         // 250 and 500 both divide 500, which gives ADC code 0, prescalers 2 and 1, and 500 (F4
         // 01) at 63 and 64.
         d.ecg.fs = 250.0;
         d.emg.fs = 500.0;
       },
       {{41, 0}, {42, 2}, {43, 1}, {63, 0xF4}, {64, 0x01}}},
      {"ecg 300 emg 2000: approximated on 8000",
       [](auto& d) { d.ecg.fs = 300.0; },
       {{41, 4}, {42, 27}, {43, 4}, {63, 0x40}, {64, 0x1F}}},
      {"prescaler above 255 keeps its low 8 bits",
       [](auto& d) {
         d.ecg.fs = 1.5625;  // 500 / 320
         // 500 / 1.5625 = 320, which does not fit a byte, so byte 42 holds 320 & 0xFF = 64.
         d.emg.fs = 500.0;
       },
       {{41, 0}, {42, 320 & 0xFF}, {43, 1}, {63, 0xF4}, {64, 0x01}}},
      {"temperature 0.1 Hz on the 2000 Hz base",
       [](auto& d) { d.temperature.fs = 0.1; },
       {{63, 0x20}, {64, 0x4E}}},  // 20000
      {"temperature prescaler stops at 65535",
       [](auto& d) { d.temperature.fs = 0.01; },
       {{63, 0xFF}, {64, 0xFF}}},
  };
  for (const auto& c : cases) {
    HardwareDevice device(DeviceType::Pellion, test_support::record_clock());
    c.setup(device);
    // The expected record is the default with only this case's bytes overwritten, so a change to
    // any other byte also fails the case.
    Bytes expected = test_support::kDefaultPellionRecord;
    for (const auto& [offset, value] : c.bytes) expected[offset] = value;
    EXPECT_EQ(record_of(device), expected) << c.label;
  }
}

// Lumora picks its ECG and EMG clocks separately: EMG 2000 gets code 3 on its own, ECG divides a
// 500 base, and the temperature prescaler divides the ECG base, 500 / 10 = 50.
TEST(StartRecord, LumoraEcgRunsOnItsOwnBase) {
  HardwareDevice device(DeviceType::Lumora, test_support::record_clock());
  device.ecg.fs = 250.0;
  device.emg.fs = 2000.0;
  device.temperature.fs = 10.0;
  const Bytes record = record_of(device);
  EXPECT_EQ(record[41], 3);  // EMG base 2000
  EXPECT_EQ(record[42], 2);  // 500 / 250
  EXPECT_EQ(record[43], 1);
  EXPECT_EQ(record[63], 50);  // 500 / 10: the ECG base divided
  EXPECT_EQ(record[64], 0);
}

// make_start_packet must only read the model: the approximated ECG rate, sample counter and
// download size stay as set, the JSON is unchanged, and two calls within the same fixed second
// give identical records.
TEST(StartRecord, EncodingChangesNothingAndRepeatsWithinTheSecond) {
  HardwareDevice device(DeviceType::Pellion, test_support::record_clock());
  device.ecg.fs = 300.0;  // approximated: the model keeps the requested rate
  device.ecg.sample_counter = 7;
  device.downloaded_kb = 1.5;
  const std::string json = to_json(device);
  const Bytes first = record_of(device);
  EXPECT_EQ(record_of(device), first);
  EXPECT_EQ(to_json(device), json);
  EXPECT_EQ(device.ecg.fs, 300.0);
  EXPECT_EQ(device.ecg.sample_counter, 7u);
  EXPECT_EQ(device.downloaded_kb, 1.5);
}

TEST(StartRecord, LogLinesNameTheRatesAndTheRecord) {
  // Capture collects log records by channel from here on. The sensors channel gets the common-rate
  // line; the hardware channel gets the type, the requested and actual rates, and the record's
  // debug_text.
  platform::log::Capture capture;
  (void)HardwareDevice(DeviceType::Pellion, test_support::record_clock()).make_start_packet();
  EXPECT_EQ(
      capture.messages("orvane::device::sensors"),
      std::vector<std::string>{"Found exact common ADC rate 2000 Hz for 500 Hz and 2000 Hz."});
  const std::vector<std::string> expected = {
      "Set device type Pellion",
      "ECG sampling rate - requested: 500, actual: 500\n"
      "EMG sampling rate - requested: 2000, actual: 2000",
      "Start packet: StartPacket { ecg_enabled: true, emg_enabled: true, eda_enabled_mode: 1, "
      "imu_enabled: true, ppg_enabled: true, ble_power_index: 8, legacy_filter_enabled: true, "
      "ecg_fc_low: 0, ecg_fc_high: 30, emg_fc_low: 20, emg_fc_high: 450, eda_fc_low: 0, "
      "eda_fc_high: 5, memory_mode: 2, hour: 5, minute: 6, second: 7, month: 3, day: 4, "
      "year: 2025, ppg_ir_current: 9, ppg_red_current: 9, ppg_green_current: 9, "
      "ppg_blue_current: 9, legacy_notch_activated: 1, notch_60hz: 1, notch_50hz: false, "
      "eda_frequency: 0, low_latency: true, enable_status_led: true, is_new_firmware: true, "
      "adc_sampling_frequency: 3, ecg_prescaler: 4, emg_prescaler: 1, ecg_fir_enabled: true, "
      "emg_fir_enabled: true, bioz_fir_enabled: true, ecg_notch_dc_enabled: true, "
      "emg_notch_dc_enabled: true, bioz_notch_dc_enabled: true, ecg_notch_enabled: true, "
      "emg_notch_enabled: true, bioz_notch_enabled: true, ppg_adc_range: 1, ppg_adc_fs: 2, "
      "ppg_averaging: 4, imu_fs: 8, imu_accelerometer_range: 3, imu_gyroscope_range: 7, "
      "imu_bandwidth_index: 4, eda_fs: 50, high_gain_mode: 1, st_prescaler: 2000 }",
  };
  EXPECT_EQ(capture.messages("orvane::device::hardware"), expected);
  // Only the rate line and the record line are required to be at Info level; the other lines may
  // use any level.
  for (const auto& r : capture.records()) {
    if (r.message.starts_with("ECG") || r.message.starts_with("Start packet")) {
      EXPECT_EQ(r.level, platform::log::Level::Info);
    }
  }
}

TEST(StartRecord, LogLinesShowApproximatedRates) {
  HardwareDevice device(DeviceType::Lumora, test_support::record_clock());
  device.ecg.fs = 300.0;
  device.emg.fs = 1000.0;
  // The capture starts after construction, so the device-type line is not among the two lines
  // expected.
  platform::log::Capture capture;
  (void)device.make_start_packet();
  // Lumora's EMG clock is chosen alone, which writes no line.
  EXPECT_TRUE(capture.messages("orvane::device::sensors").empty());
  const auto lines = capture.messages("orvane::device::hardware");
  ASSERT_EQ(lines.size(), 2u);
  // 300 Hz cannot be met, so the log shows an actual ECG rate of 250 while the model still holds
  // 300.
  EXPECT_EQ(lines[0],
            "ECG sampling rate - requested: 300, actual: 250\n"
            "EMG sampling rate - requested: 1000, actual: 1000");
}

}  // namespace
}  // namespace orvane::device
