// `BufferingManager`: the loop that serves the `buffer` commands of interactive mode.
//
// Not built yet beyond its loop: it ends on `quit` and when the command broadcast closes, goes
// on past a lag (the lost requests get no answer from it), and drops every request
// unanswered. The buffering service that files the data packets comes with it.
#pragma once

#include <asio/awaitable.hpp>

#include "config/registry.hpp"
#include "device/packets.hpp"
#include "platform/runtime/broadcast.hpp"
#include "repl/request.hpp"

namespace orvane::buffering {

class BufferingManager {
 public:
  using DataReceiver = platform::runtime::broadcast::Receiver<device::DataPacket>;
  using CommandReceiver = platform::runtime::broadcast::Receiver<repl::CommandRequest>;

  // Cannot fail. The data receiver is not read yet.
  BufferingManager(config::DeviceConfigRegistry registry, DataReceiver data_rx);

  // The loop, run until `quit` or until the command broadcast closes; consumes the manager.
  static asio::awaitable<void> run(BufferingManager manager, CommandReceiver commands);

 private:
  config::DeviceConfigRegistry registry_;
};

}  // namespace orvane::buffering
