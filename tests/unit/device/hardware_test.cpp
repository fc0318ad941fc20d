/*
 * Checks HardwareDevice, the per-model device record, from five angles: its default JSON for each
 * DeviceType, the state it keeps outside the JSON, the compact and pretty layouts, how
 * set_device_type rewrites per-model settings, and how copies and counter resets behave. Devices
 * built with fixed_clock read a ManualClock held at 1741064767890 ms, so any field taken from time
 * is the same on every run. Each model's expected JSON comes from test_support::model_json. An
 * empty override set gives the Pellion document, and the other models override only the fields
 * where they differ.
 */
#include "device/hardware.hpp"

#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "support/model_json.hpp"

namespace orvane::device {
namespace {

using platform::json::Layout;

// Each call makes a new ManualClock, so no test shares a clock with another. start_time keeps only
// whole seconds, so 1741064767890 ms reads as 1741064767.0 and the 890 ms are dropped.
std::shared_ptr<ManualClock> fixed_clock() {
  return std::make_shared<ManualClock>(Clock::TimePoint{std::chrono::milliseconds{1741064767890}});
}

TEST(HardwareDevice, DefaultJsonPerModel) {
  const struct {
    DeviceType type;
    std::string json;
  } cases[] = {
      {DeviceType::Pellion, test_support::model_json({})},
      {DeviceType::Lumora,
       test_support::model_json({.device = "Lumora", .emg_fs = "1600.0", .memory_gb = 0})},
      {DeviceType::Invalid, test_support::model_json({.device = "Invalid", .sps = 400})},
  };
  // Each model's default JSON must equal model_json with just the overridden fields. debug_text
  // names the failing type in the message.
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(HardwareDevice(c.type, fixed_clock())), c.json) << debug_text(c.type);
  }
}

TEST(HardwareDevice, PerModelStateOutsideTheJson) {
  const HardwareDevice pellion(DeviceType::Pellion, fixed_clock());
  EXPECT_EQ(pellion.memory_used_kb, 0.0);
  EXPECT_EQ(pellion.downloaded_kb, std::nullopt);
  EXPECT_EQ(pellion.start_time, 1741064767.0);  // whole seconds of the clock
  EXPECT_TRUE(pellion.rate_origins.empty());
  // A Pellion device keeps one pending PPG buffer for each of the four colour channels, and all
  // four start empty.
  ASSERT_EQ(pellion.ppg_pending.size(), 4u);
  for (ChannelKind k :
       {ChannelKind::PpgIr, ChannelKind::PpgR, ChannelKind::PpgG, ChannelKind::PpgB}) {
    EXPECT_TRUE(pellion.ppg_pending.at(k).empty());
  }
  // Of the three models, only Pellion starts with memory_used_kb set to 0.0; these two are built
  // with the default clock.
  EXPECT_EQ(HardwareDevice(DeviceType::Lumora).memory_used_kb, std::nullopt);
  EXPECT_EQ(HardwareDevice(DeviceType::Invalid).memory_used_kb, std::nullopt);
}

TEST(HardwareDevice, PrettyJsonAndBattery) {
  HardwareDevice device(DeviceType::Lumora, fixed_clock());
  // While battery_percent is unset, the battery key is left out of the JSON entirely. A value of
  // 0, assigned just below, still counts as set and is written.
  EXPECT_EQ(to_json(device).find("battery_%"), std::string::npos);
  device.battery_percent = 0;
  // The name holds quotes so the test can check they come out escaped as \" inside the JSON
  // string.
  device.name = "LU_\"q\"";
  // The pretty layout indents nested members by two spaces and puts one key per line, with ": "
  // between key and value; the compact layout has no spaces.
  const std::string pretty = to_json(device, Layout::Pretty);
  EXPECT_TRUE(
      pretty.starts_with("{\n  \"device\": \"Lumora\",\n  \"name\": \"LU_\\\"q\\\"\",\n"
                         "  \"firmware_version\": \"0.1\",\n  \"hardware_version\": 0,\n"))
      << pretty;
  EXPECT_NE(
      pretty.find("  \"enable_leds\": true,\n  \"battery_%\": 0,\n  \"motor_intensity\": 5\n}"),
      std::string::npos)
      << pretty;
  EXPECT_NE(pretty.find("  \"temperature\": {\n    \"fs\": 1.0\n  },\n"), std::string::npos);
  // A negative battery value is written exactly as stored; nothing clamps it to a percentage
  // range.
  device.battery_percent = -3;
  EXPECT_NE(to_json(device).find(R"("battery_%":-3,"motor_intensity":5})"), std::string::npos);
}

TEST(HardwareDevice, SetDeviceTypeOverwritesPerModelSettings) {
  // The capture also records the constructor's log line, which is why the first expected message
  // names Lumora rather than Pellion.
  platform::log::Capture capture;
  HardwareDevice device(DeviceType::Lumora, fixed_clock());
  device.ppg.sps = 100;
  device.ppg.avg = 8;
  device.emg.fs = 500.0;
  device.imu.fs = 25.0;
  // memory_used_kb is cleared here so the test can show that switching to Pellion restores it to
  // 0.0.
  device.memory_used_kb.reset();
  // The switch overwrites every customised setting with Pellion's values: PPG 200 sps with
  // averaging 4, EMG 2000 Hz, IMU 100 Hz and 4 GB of memory.
  device.set_device_type(DeviceType::Pellion);
  EXPECT_EQ(device.device, DeviceType::Pellion);
  EXPECT_EQ(device.ppg.sps, 200);
  EXPECT_EQ(device.ppg.avg, 4);
  EXPECT_EQ(device.emg.fs, 2000.0);
  EXPECT_EQ(device.imu.fs, 100.0);
  EXPECT_EQ(device.memory_size_gb, 4);
  EXPECT_EQ(device.memory_used_kb, 0.0);
  EXPECT_EQ(capture.messages("orvane::device::hardware"),
            (std::vector<std::string>{"Set device type Lumora", "Set device type Pellion"}));
}

TEST(HardwareDevice, SetDeviceTypeInvalidChangesOnlyTheType) {
  HardwareDevice device(DeviceType::Pellion, fixed_clock());
  device.ppg.sps = 800;
  device.emg.fs = 1000.0;
  device.memory_used_kb = 12.5;
  device.memory_size_gb = 8;
  // The JSON is captured before the switch so the test can show that switching to Invalid changes
  // only the device field.
  const std::string before = to_json(device);
  device.set_device_type(DeviceType::Invalid);
  EXPECT_EQ(device.device, DeviceType::Invalid);
  std::string expected = before;
  // "Pellion" and "Invalid" are both 7 characters long, and the device is the first key in the
  // JSON. Replacing the first match therefore rewrites exactly the device value.
  expected.replace(expected.find("Pellion"), 7, "Invalid");
  EXPECT_EQ(to_json(device), expected);
  EXPECT_EQ(device.memory_used_kb, 12.5);
}

TEST(HardwareDevice, CopiesAreIndependent) {
  HardwareDevice source(DeviceType::Pellion, fixed_clock());
  source.ppg_pending.at(BioChannel::PpgIr) = {1.0, 2.0};
  source.ecg.sample_counter = 112;
  source.rate_origins[0x00] = {10.0, 112};
  // The copy must get its own pending buffers, counters, rate_origins and name. Only the clock is
  // shared between source and copy.
  HardwareDevice copy = source;
  EXPECT_EQ(copy.ppg_pending.at(BioChannel::PpgIr), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(copy.ecg.sample_counter, 112u);
  copy.ecg.sample_counter = 224;
  copy.ppg_pending.at(BioChannel::PpgIr).push_back(3.0);
  copy.rate_origins[0x01] = {11.0, 5};
  copy.name = "renamed";
  EXPECT_EQ(source.ecg.sample_counter, 112u);
  EXPECT_EQ(source.ppg_pending.at(BioChannel::PpgIr).size(), 2u);
  EXPECT_EQ(source.rate_origins.size(), 1u);
  EXPECT_EQ(source.name, "");
  EXPECT_EQ(&copy.clock(), &source.clock());  // the immutable clock is shared
}

TEST(HardwareDevice, ResetSampleCountersKeepsPendingPpg) {
  HardwareDevice device(DeviceType::Pellion, fixed_clock());
  device.ecg.sample_counter = 1;
  device.emg.sample_counter = 2;
  device.eda.sample_counter = 3;
  device.ppg.sample_counter = 4;
  device.imu.sample_counter = 5;
  device.temperature.sample_counter = 6;
  // reset_sample_counters clears rate_origins along with the six counters, but it leaves pending
  // PPG samples in place.
  device.rate_origins[0x03] = {1.0, 5};
  device.ppg_pending.at(BioChannel::PpgG) = {9.0};
  device.reset_sample_counters();
  for (std::uint64_t counter :
       {device.ecg.sample_counter, device.emg.sample_counter, device.eda.sample_counter,
        device.ppg.sample_counter, device.imu.sample_counter, device.temperature.sample_counter}) {
    EXPECT_EQ(counter, 0u);
  }
  EXPECT_TRUE(device.rate_origins.empty());
  EXPECT_EQ(device.ppg_pending.at(BioChannel::PpgG), std::vector<double>{9.0});
}

}  // namespace
}  // namespace orvane::device
