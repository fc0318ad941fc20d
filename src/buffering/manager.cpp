#include "buffering/manager.hpp"

#include <cstdint>
#include <utility>

#include "platform/runtime/lag.hpp"

namespace orvane::buffering {

BufferingManager::BufferingManager(config::DeviceConfigRegistry registry, DataReceiver data_rx)
    : registry_(std::move(registry)) {
  // Nothing files the packets yet; a receiver nobody reads would only hold them.
  (void)data_rx;
}

asio::awaitable<void> BufferingManager::run(BufferingManager manager, CommandReceiver commands) {
  // The requests lost to a lag go unanswered here; this manager writes no log records.
  auto on_lag = [](std::uint64_t) {};
  for (;;) {
    auto received = co_await platform::runtime::recv_past_lags(commands, on_lag);
    if (!received) break;
    if (received->command().is<repl::UserCommand::Quit>()) break;
    // No buffer command is served yet: the request is dropped here unanswered.
  }
  (void)manager;
}

}  // namespace orvane::buffering
