#include "device/manager.hpp"

#include <string_view>
#include <utility>

#include "platform/log/log.hpp"

namespace orvane::device {

namespace {
constexpr std::string_view kLogTarget = "orvane::device::manager";
}

DeviceManager::DeviceManager(DataSender data_tx, config::DeviceConfigRegistry registry)
    : data_tx_(std::move(data_tx)), registry_(std::move(registry)) {}

asio::awaitable<void> DeviceManager::run(DeviceManager manager, CommandReceiver commands) {
  using platform::runtime::RecvError;
  for (;;) {
    auto received = co_await commands.recv();
    if (!received) {
      if (received.error().kind == RecvError::Kind::Lagged) {
        platform::log::warn(kLogTarget, "Device manager lagging ({} messages)",
                            received.error().skipped);
        continue;
      }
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
