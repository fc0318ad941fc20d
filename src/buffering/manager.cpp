#include "buffering/manager.hpp"

#include <utility>

namespace orvane::buffering {

BufferingManager::BufferingManager(config::DeviceConfigRegistry registry, DataReceiver data_rx)
    : registry_(std::move(registry)) {
  // Nothing files the packets yet; a receiver nobody reads would only hold them.
  (void)data_rx;
}

asio::awaitable<void> BufferingManager::run(BufferingManager manager, CommandReceiver commands) {
  for (;;) {
    auto received = co_await commands.recv();
    if (!received) break;
    if (received->command().is<repl::UserCommand::Quit>()) break;
    // No buffer command is served yet: the request is dropped here unanswered.
  }
  (void)manager;
}

}  // namespace orvane::buffering
