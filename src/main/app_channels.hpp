// The channels every part of the program shares, created once at start.
#pragma once

#include <cstddef>

#include "config/registry.hpp"
#include "device/packets.hpp"
#include "platform/runtime/broadcast.hpp"
#include "repl/request.hpp"

namespace orvane::app {

using CommandSender = platform::runtime::broadcast::Sender<repl::CommandRequest>;
using CommandReceiver = platform::runtime::broadcast::Receiver<repl::CommandRequest>;
using DataSender = platform::runtime::broadcast::Sender<device::DataPacket>;
using DataReceiver = platform::runtime::broadcast::Receiver<device::DataPacket>;

// A plain value with one owner: the main task creates it, lends it to the output set-up and
// moves it into the mode that runs, which drops it when it ends.
struct AppChannels {
  static constexpr std::size_t kCommandCapacity = 128;
  static constexpr std::size_t kDataCapacity = 1024;

  // Every command reaches both managers: the buffering manager reads `command_rx`, the
  // device manager `device_command_rx`. Both exist from the start, so a command typed (or
  // the `quit` of an input that ends at once) before interactive mode is under way still
  // reaches each of them.
  CommandSender command_tx;
  CommandReceiver command_rx;
  CommandReceiver device_command_rx;
  // Consumers of the data take new receivers with `data_rx.resubscribe()`.
  DataSender data_tx;
  DataReceiver data_rx;
  config::DeviceConfigRegistry config_registry;

  // The command broadcast (capacity 128), the data broadcast (capacity 1024) and a new
  // registry, in this order.
  static AppChannels create();
};

}  // namespace orvane::app
