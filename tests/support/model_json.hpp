// The JSON of a device model with every setting at its default, as the model's writer and the
// `info` reply give it; the fields that differ between models and devices are parameters.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace test_support {

struct ModelJson {
  std::string_view device = "Pellion";
  std::string_view name = "";
  std::string_view firmware = "0.1";
  int hardware_version = 0;
  std::string_view emg_fs = "2000.0";
  int sps = 200;
  int memory_gb = 4;
};

inline std::string model_json(const ModelJson& m) {
  return fmt::format(
      R"({{"device":"{}","name":"{}","firmware_version":"{}","hardware_version":{},)"
      R"("filtering":true,"memory_mode":"both","ble_power":"high",)"
      R"("ecg":{{"enabled":true,"fs":500.0,"filter":{{"enabled":true,"fc_low":0,"fc_high":30}},)"
      R"("dc_notch":true,"mains_notch":60}},)"
      R"("emg":{{"enabled":true,"fs":{},"filter":{{"enabled":true,"fc_low":20,"fc_high":450}},)"
      R"("dc_notch":true,"mains_notch":60}},)"
      R"("eda":{{"enabled":true,"fs":50.0,"filter":{{"enabled":true,"fc_low":0,"fc_high":5}},)"
      R"("dc_notch":true,"mains_notch":60,"freq":0}},)"
      R"("ppg":{{"enabled":true,"sensitivity":"medium","i_ir":9,"i_r":9,"i_g":9,"i_b":9,)"
      R"("sps":{},"avg":4}},)"
      R"("imu":{{"chip":"ICM42688","enabled":true,"fs":100.0,"bw":170.0,"accel_range":2,)"
      R"("gyro_range":16}},"temperature":{{"fs":1.0}},"memory_size_gb":{},)"
      R"("low_latency_mode":true,"enable_leds":true,"motor_intensity":5}})",
      m.device, m.name, m.firmware, m.hardware_version, m.emg_fs, m.sps, m.memory_gb);
}

}  // namespace test_support
