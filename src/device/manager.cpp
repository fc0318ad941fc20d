#include "device/manager.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/log/log.hpp"
#include "platform/runtime/lag.hpp"

namespace orvane::device {

namespace {
constexpr std::string_view kLogTarget = "orvane::device::manager";
}

DeviceManager::DeviceManager(DataSender data_tx, config::DeviceConfigRegistry registry)
    : data_tx_(std::move(data_tx)), registry_(std::move(registry)) {}

asio::awaitable<void> DeviceManager::run(DeviceManager manager, CommandReceiver commands) {
  auto on_lag = [](std::uint64_t skipped) {
    platform::log::warn(kLogTarget, "Device manager lagging ({} messages)", skipped);
  };
  for (;;) {
    auto received = co_await platform::runtime::recv_past_lags(commands, on_lag);
    if (!received) {
      platform::log::error(kLogTarget, "Device manager command channel closed");
      break;
    }
    if (received->command().is<repl::UserCommand::Quit>()) break;
    // No device command is served yet: the request is dropped here unanswered.
  }
  platform::log::info(kLogTarget, "Device manager shutting down");
  (void)manager;
}

}  // namespace orvane::device
