// The commands a device understands. Each is written to the device as one short frame:
// the frame length minus one, the opcode, then a payload that `HardwareDevice::get_cmd`
// reads from the device model (never from the command itself).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/json/writer.hpp"

namespace orvane::device {

// Fieldless; the order is fixed (it is the order the command's texts list the variants in).
// Opcodes are not in this order: see `opcode`.
enum class DeviceCommand : std::uint8_t {
  StartAcquisition,
  StopAcquisition,
  SetBlePower,
  SetFiltering,
  EraseMemory,
  DownloadMemory,
  StartStatusUpdate,
  StopStatusUpdate,
  OpenLed1,
  CloseLed1,
  OpenLed2,
  CloseLed2,
  StartMotor,
  StopMotor,
  PowerOff,
  SetPpgCurrents,
  SetPpgSensitivity,
  SetEmgMainsNotch,
  SetEdaFreq,
  SetEdaGain,
  DownloadMemorySerial,
  GetMemorySize,
  SetEmgSamplingRate,
  SetDefaultConfig,
  GetDeviceInfo,
  SetMotorIntensity,
  SoftwareEvent,
  RenameDevice,
};

inline constexpr std::size_t kDeviceCommandCount = 28;

// Every command, in variant order.
inline constexpr std::array<DeviceCommand, kDeviceCommandCount> kDeviceCommands = [] {
  std::array<DeviceCommand, kDeviceCommandCount> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<DeviceCommand>(i);
  return all;
}();

// The command's second frame byte. 0x0E, 0x18 and 0x1D belong to no command.
std::uint8_t opcode(DeviceCommand command);

// The variant name: "StartAcquisition" ... "RenameDevice".
std::string_view debug_text(DeviceCommand command);
// The variant name in snake_case: "start_acquisition", "open_led1", ...
std::string_view json_text(DeviceCommand command);
void write_json(platform::json::Writer& w, DeviceCommand command);

}  // namespace orvane::device
