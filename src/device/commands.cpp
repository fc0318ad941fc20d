// Command frames: `HardwareDevice::get_cmd` and the command texts.
#include "device/commands.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "device/hardware.hpp"
#include "platform/log/log.hpp"

namespace orvane::device {

namespace {

constexpr std::string_view kTarget = "orvane::device::hardware";

struct CommandInfo {
  std::string_view name;
  std::string_view json;
  std::uint8_t opcode;
};

// Indexed by DeviceCommand.
constexpr CommandInfo kCommands[kDeviceCommandCount] = {
    {"StartAcquisition", "start_acquisition", 0x00},
    {"StopAcquisition", "stop_acquisition", 0x01},
    {"SetBlePower", "set_ble_power", 0x02},
    {"SetFiltering", "set_filtering", 0x03},
    {"EraseMemory", "erase_memory", 0x04},
    {"DownloadMemory", "download_memory", 0x05},
    {"StartStatusUpdate", "start_status_update", 0x06},
    {"StopStatusUpdate", "stop_status_update", 0x15},
    {"OpenLed1", "open_led1", 0x07},
    {"CloseLed1", "close_led1", 0x09},
    {"OpenLed2", "open_led2", 0x08},
    {"CloseLed2", "close_led2", 0x0A},
    {"StartMotor", "start_motor", 0x0B},
    {"StopMotor", "stop_motor", 0x0C},
    {"PowerOff", "power_off", 0x0D},
    {"SetPpgCurrents", "set_ppg_currents", 0x0F},
    {"SetPpgSensitivity", "set_ppg_sensitivity", 0x10},
    {"SetEmgMainsNotch", "set_emg_mains_notch", 0x11},
    {"SetEdaFreq", "set_eda_freq", 0x12},
    {"SetEdaGain", "set_eda_gain", 0x13},
    {"DownloadMemorySerial", "download_memory_serial", 0x14},
    {"GetMemorySize", "get_memory_size", 0x16},
    {"SetEmgSamplingRate", "set_emg_sampling_rate", 0x17},
    {"SetDefaultConfig", "set_default_config", 0x19},
    {"GetDeviceInfo", "get_device_info", 0x1A},
    {"SetMotorIntensity", "set_motor_intensity", 0x1B},
    {"SoftwareEvent", "software_event", 0x1C},
    {"RenameDevice", "rename_device", 0x1E},
};

const CommandInfo& info(DeviceCommand command) {
  return kCommands[static_cast<std::size_t>(command)];
}

// The first frame byte counts the opcode and the payload; a longer name would wrap it and
// the device would read a different frame than the one sent.
constexpr std::size_t kMaxNameBytes = 0xFF - 2;

void append_start_record(std::vector<std::uint8_t>& frame, const HardwareDevice& device) {
  const auto record = device.make_start_packet();
  frame.insert(frame.end(), record.begin(), record.end());
}

// The two notch bytes: 50 Hz flag, then 60 Hz flag.
std::array<std::uint8_t, 2> notch_bytes(MainsNotch notch) {
  switch (notch) {
    case MainsNotch::On50:
      return {0x01, 0x00};
    case MainsNotch::On60:
      return {0x00, 0x01};
    case MainsNotch::Off:
      break;
  }
  return {0x00, 0x00};
}

std::string byte_list(const std::vector<std::uint8_t>& bytes) {
  return fmt::format("[{}]", fmt::join(bytes, ", "));
}

}  // namespace

std::uint8_t opcode(DeviceCommand command) { return info(command).opcode; }
std::string_view debug_text(DeviceCommand command) { return info(command).name; }
std::string_view json_text(DeviceCommand command) { return info(command).json; }
void write_json(platform::json::Writer& w, DeviceCommand command) { w.string(json_text(command)); }

std::vector<std::uint8_t> HardwareDevice::get_cmd(DeviceCommand command) {
  std::vector<std::uint8_t> frame(2, 0);
  switch (command) {
    case DeviceCommand::StartAcquisition:
      // The record is built after the reset, so it describes the acquisition it starts.
      reset_sample_counters();
      downloaded_kb.reset();
      append_start_record(frame, *this);
      break;
    case DeviceCommand::SetDefaultConfig:
      append_start_record(frame, *this);
      break;
    case DeviceCommand::DownloadMemory:
    case DeviceCommand::DownloadMemorySerial:
      reset_sample_counters();
      downloaded_kb = 0.0;
      break;
    case DeviceCommand::SetBlePower:
      frame.push_back(wire_value(ble_power));
      break;
    case DeviceCommand::SetFiltering:
      frame.push_back(filtering ? 1 : 0);
      break;
    case DeviceCommand::SetPpgCurrents:
      frame.insert(frame.end(), {ppg.i_ir, ppg.i_r, ppg.i_g, ppg.i_b});
      break;
    case DeviceCommand::SetPpgSensitivity:
      frame.push_back(wire_value(ppg.sensitivity));
      break;
    case DeviceCommand::SetEmgMainsNotch: {
      const auto bytes = notch_bytes(emg.mains_notch);
      frame.insert(frame.end(), bytes.begin(), bytes.end());
      break;
    }
    case DeviceCommand::SetEdaFreq:
      for (int shift = 0; shift < 32; shift += 8) {
        frame.push_back(static_cast<std::uint8_t>(eda.freq >> shift));
      }
      break;
    case DeviceCommand::SetMotorIntensity:
      frame.push_back(motor_intensity);
      break;
    case DeviceCommand::RenameDevice: {
      for (char c : std::string_view(name).substr(0, kMaxNameBytes)) {
        frame.push_back(static_cast<std::uint8_t>(c));
      }
      frame.push_back(0x00);
      break;
    }
    case DeviceCommand::StopAcquisition:
    case DeviceCommand::EraseMemory:
    case DeviceCommand::StartStatusUpdate:
    case DeviceCommand::StopStatusUpdate:
    case DeviceCommand::OpenLed1:
    case DeviceCommand::CloseLed1:
    case DeviceCommand::OpenLed2:
    case DeviceCommand::CloseLed2:
    case DeviceCommand::StartMotor:
    case DeviceCommand::StopMotor:
    case DeviceCommand::PowerOff:
    case DeviceCommand::SetEdaGain:
    case DeviceCommand::GetMemorySize:
    case DeviceCommand::SetEmgSamplingRate:
    case DeviceCommand::GetDeviceInfo:
    case DeviceCommand::SoftwareEvent:
      break;
  }
  frame[0] = static_cast<std::uint8_t>(frame.size() - 1);
  frame[1] = opcode(command);
  if (platform::log::enabled(platform::log::Level::Debug)) {
    platform::log::debug(kTarget, "Command packet: {}", byte_list(frame));
  }
  return frame;
}

}  // namespace orvane::device
