// `UserCommand`: what one command of the command language becomes, and what travels to the
// device manager and the buffering manager inside a request. Some are built by the program
// itself: the device manager's single device commands (`Command`), the `disconnect` before
// a firmware update and the `quit` at shutdown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "device/commands.hpp"
#include "repl/buffer_command.hpp"
#include "repl/config_command.hpp"
#include "repl/values.hpp"

namespace orvane::repl {

struct UserCommand {
  // A handle is a device id or a local name as typed; absent means the current device (for
  // `connect`, the first recognised advertising device). `all` asks for every live session.
  struct Select {
    std::string handle;
    bool operator==(const Select&) const = default;
  };
  struct List {
    ListSource from = ListSource::Ble;
    bool operator==(const List&) const = default;
  };
  struct Connect {
    std::optional<std::string> handle;
    bool operator==(const Connect&) const = default;
  };
  struct Disconnect {
    std::optional<std::string> handle;
    bool operator==(const Disconnect&) const = default;
  };
  // Exactly one of `name` (at most 14 bytes) and `reset` is given.
  struct Rename {
    std::optional<std::string> name;
    bool reset = false;
    bool operator==(const Rename&) const = default;
  };
  struct Configure {
    bool all = false;
    ConfigCommand config;
    bool operator==(const Configure&) const = default;
  };
  // No command word: one device command, sent by the device manager to a session.
  struct Command {
    device::DeviceCommand command = device::DeviceCommand::StartAcquisition;
    bool operator==(const Command&) const = default;
  };
  struct Info {
    bool operator==(const Info&) const = default;
  };
  struct Led {
    std::uint8_t index = 1;  // 1 or 2
    OnOff state = OnOff::Off;
    bool all = false;
    bool operator==(const Led&) const = default;
  };
  // At least one of `intensity` (0 to 10) and `state` is given.
  struct Motor {
    std::optional<std::uint8_t> intensity;
    std::optional<OnOff> state;
    bool all = false;
    bool operator==(const Motor&) const = default;
  };
  struct StatusUpdate {
    OnOff state = OnOff::Off;
    bool all = false;
    bool operator==(const StatusUpdate&) const = default;
  };
  struct EraseMemory {
    bool all = false;
    bool operator==(const EraseMemory&) const = default;
  };
  struct PowerOff {
    bool all = false;
    bool operator==(const PowerOff&) const = default;
  };
  struct Start {
    bool set_default = false;
    bool all = false;
    bool operator==(const Start&) const = default;
  };
  struct Stop {
    bool all = false;
    bool operator==(const Stop&) const = default;
  };
  struct Event {
    bool all = false;
    bool operator==(const Event&) const = default;
  };
  // `serial`: the serial port to download over instead of BLE.
  struct DownloadMemory {
    std::optional<std::string> serial;
    bool operator==(const DownloadMemory&) const = default;
  };
  struct Dfu {
    std::optional<std::string> handle;
    bool resume = false;
    std::string dfu_package;  // the path as typed
    bool operator==(const Dfu&) const = default;
  };
  struct Buffer {
    BufferCommand command;
    bool operator==(const Buffer&) const = default;
  };
  struct Quit {
    bool operator==(const Quit&) const = default;
  };
  // No command word; nothing in the program creates it.
  struct Ping {
    bool operator==(const Ping&) const = default;
  };

  // In declared order; the grammar lists its command words in the same order.
  using Variant = std::variant<Select, List, Connect, Disconnect, Rename, Configure, Command, Info,
                               Led, Motor, StatusUpdate, EraseMemory, PowerOff, Start, Stop, Event,
                               DownloadMemory, Dfu, Buffer, Quit, Ping>;

  Variant value;
  bool operator==(const UserCommand&) const = default;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
};

// One line, as error replies quote it: `Select { handle: "Pellion" }`, `Info`,
// `Led { index: 1, state: On, all: false }`, `Buffer(List { handle: None })`.
std::string debug_text(const UserCommand& command);

}  // namespace orvane::repl
