// `DeviceManager`: the loop that serves the device commands of interactive mode.
//
// Not built yet beyond its loop: it ends on `quit` and when the command broadcast closes,
// and every other request it receives is dropped unanswered, so the one who sent it gets no
// reply. Sessions, device commands and replies come with the device links.
#pragma once

#include <asio/awaitable.hpp>

#include "config/registry.hpp"
#include "device/packets.hpp"
#include "platform/runtime/broadcast.hpp"
#include "repl/request.hpp"

namespace orvane::device {

class DeviceManager {
 public:
  using DataSender = platform::runtime::broadcast::Sender<DataPacket>;
  using CommandReceiver = platform::runtime::broadcast::Receiver<repl::CommandRequest>;

  // Starts nothing and cannot fail.
  DeviceManager(DataSender data_tx, config::DeviceConfigRegistry registry);

  // The loop, run until `quit` or until the command broadcast closes; consumes the manager.
  // Logs "Device manager lagging ({} messages)" (warn) when it fell behind the broadcast,
  // "Device manager command channel closed" (error) when the broadcast closed, and
  // "Device manager shutting down" (info) when it ends.
  static asio::awaitable<void> run(DeviceManager manager, CommandReceiver commands);

 private:
  DataSender data_tx_;
  config::DeviceConfigRegistry registry_;
};

}  // namespace orvane::device
