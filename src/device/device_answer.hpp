// The commands a device session answers by writing one device command and wrapping the
// device's description, taken afterwards, in the reply. Each has an entry here and needs
// nothing else from the session: the device command it writes (or the message it is
// refused with) and the reply built around the description.
#pragma once

#include <string>

#include "device/commands.hpp"
#include "platform/result/expected.hpp"
#include "repl/commands.hpp"
#include "repl/response.hpp"

namespace orvane::device {

struct DeviceAnswer {
  using Command = platform::Expected<DeviceCommand, std::string>;

  static Command command(const repl::UserCommand::Command& c);
  static Command command(const repl::UserCommand::Led& c);  // refuses an index other than 1, 2
  static Command command(const repl::UserCommand::StatusUpdate& c);
  static Command command(const repl::UserCommand::EraseMemory& c);
  static Command command(const repl::UserCommand::PowerOff& c);

  static repl::UserResponse reply(repl::DeviceInfo info, const repl::UserCommand::Command& c);
  static repl::UserResponse reply(repl::DeviceInfo info, const repl::UserCommand::Led& c);
  static repl::UserResponse reply(repl::DeviceInfo info, const repl::UserCommand::StatusUpdate& c);
  static repl::UserResponse reply(repl::DeviceInfo info, const repl::UserCommand::EraseMemory& c);
  static repl::UserResponse reply(repl::DeviceInfo info, const repl::UserCommand::PowerOff& c);
};

// A command with an entry in `DeviceAnswer`.
template <class C>
concept AnsweredByDevice = requires(const C& c, repl::DeviceInfo info) {
  DeviceAnswer::command(c);
  DeviceAnswer::reply(std::move(info), c);
};

}  // namespace orvane::device
