// `UserResponse`: the reply to one command, built by the device manager, the device sessions
// and the buffering manager and delivered through the command's request. The prompt and the
// TCP command input write each reply as one JSON document.
//
// JSON form: externally tagged, {"<tag>":{...}}, the tag being the variant's name in
// snake_case. Most variants begin with the four members of a `DeviceInfo` written straight
// into their object; the `info` reply therefore carries "device" twice, the model's name
// and then the model itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "buffering/types.hpp"
#include "device/commands.hpp"
#include "device/hardware.hpp"
#include "device/types.hpp"
#include "platform/json/writer.hpp"
#include "platform/result/expected.hpp"
#include "repl/config_command.hpp"
#include "transport/descriptor.hpp"

namespace orvane::repl {

// The summary of one device. JSON members "id", "name", "device", "connected".
struct DeviceInfo {
  std::string id;
  std::string name;
  device::DeviceType device = device::DeviceType::Invalid;
  bool connected = false;

  bool operator==(const DeviceInfo&) const = default;
};

// The elements of the `list` reply's "devices", one kind per listed source: a discovered
// BLE device is the link's own descriptor, written in its JSON form.
//
// A serial port: its name as a JSON string.
struct ListedSerialPort {
  std::string name;
  bool operator==(const ListedSerialPort&) const = default;
};
// A live session: {"id":...,"name":...}.
struct ListedSession {
  std::string id;
  std::string name;
  bool operator==(const ListedSession&) const = default;
};
using ListedDevice = std::variant<transport::DeviceDescriptor, ListedSerialPort, ListedSession>;

struct UserResponse {
  struct Select {
    DeviceInfo info;
  };
  struct List {
    std::vector<ListedDevice> devices;
  };
  struct Connect {
    DeviceInfo info;
  };
  struct Disconnect {
    DeviceInfo info;
  };
  struct Rename {
    DeviceInfo info;
  };
  // `config`: the configuration that was applied.
  struct Configure {
    DeviceInfo info;
    ConfigCommand config;
  };
  // The reply of a session to one device command; the device manager relabels it as
  // `Start`, `Stop` or `Event` before it reaches the user.
  struct Command {
    DeviceInfo info;
    device::DeviceCommand command = device::DeviceCommand::StartAcquisition;
  };
  struct Start {
    DeviceInfo info;
  };
  struct Stop {
    DeviceInfo info;
  };
  struct Event {
    DeviceInfo info;
  };
  struct Led {
    DeviceInfo info;
  };
  struct Motor {
    DeviceInfo info;
  };
  struct StatusUpdate {
    DeviceInfo info;
  };
  struct EraseMemory {
    DeviceInfo info;
  };
  struct PowerOff {
    DeviceInfo info;
  };
  struct Info {
    DeviceInfo info;
    device::HardwareDevice device{device::DeviceType::Invalid};
  };
  struct DownloadMemory {
    DeviceInfo info;
    std::string message;
  };
  // "status" and "percentage" are left out when absent.
  struct Dfu {
    DeviceInfo info;
    std::optional<std::string> status;
    std::optional<std::uint8_t> percentage;
  };
  struct BufferPull {
    std::vector<buffering::SensorData> sensors;
  };
  // "device_config" is null when the recording has no stored configuration.
  struct BufferInfo {
    buffering::AcquisitionInfo acquisition;
    std::optional<device::HardwareDevice> device_config;
  };
  struct BufferClear {
    std::string message;
  };
  struct BufferList {
    std::vector<buffering::AcquisitionInfo> acquisitions;
  };
  // "format" is the variant name, "Csv" or "Hdf5".
  struct BufferExport {
    buffering::ExportFormat format = buffering::ExportFormat::Csv;
    std::vector<std::string> files;
  };
  // The device summary follows "message" only when the failure concerns one device.
  struct Error {
    std::string message;
    std::optional<DeviceInfo> info;
  };
  // The replies gathered from every session for a command given with `--all`.
  struct Multi {
    std::vector<UserResponse> responses;
  };
  // The empty answer of a session to a command it does not serve: never written.
  struct None {};

  // In declared order.
  using Variant = std::variant<Select, List, Connect, Disconnect, Rename, Configure, Command, Start,
                               Stop, Event, Led, Motor, StatusUpdate, EraseMemory, PowerOff, Info,
                               DownloadMemory, Dfu, BufferPull, BufferInfo, BufferClear, BufferList,
                               BufferExport, Error, Multi, None>;

  Variant value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
};

// An error reply, with the device it concerns when there is one.
UserResponse error_reply(std::string_view message, std::optional<DeviceInfo> info = std::nullopt);

// The one failure of writing a reply: a `None` anywhere in it.
inline constexpr std::string_view kNoneNotSerializable =
    "the enum variant UserResponse::None cannot be serialized";

// Writes the reply as one JSON value in the writer's layout. Fails with
// `kNoneNotSerializable` when the reply is, or its `multi` list holds, a `None`; the writer
// is then left as it was.
platform::Expected<void, std::string> write_json(platform::json::Writer& w,
                                                 const UserResponse& response);

// The reply as one JSON document, without a line end.
platform::Expected<std::string, std::string> to_json(
    const UserResponse& response, platform::json::Layout layout = platform::json::Layout::Compact);

}  // namespace orvane::repl
