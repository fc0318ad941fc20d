/*
 * Builds the shared channels and a new registry; the device manager's command receiver is
 * resubscribed from the first receiver right after the command broadcast is made.
 */
#include "main/app_channels.hpp"

#include <utility>

namespace orvane::app {

AppChannels AppChannels::create() {
  auto [command_tx, command_rx] =
      platform::runtime::broadcast::channel<repl::CommandRequest>(kCommandCapacity);
  auto device_command_rx = command_rx.resubscribe();
  auto [data_tx, data_rx] =
      platform::runtime::broadcast::channel<device::DataPacket>(kDataCapacity);
  return AppChannels{std::move(command_tx), std::move(command_rx), std::move(device_command_rx),
                     std::move(data_tx),    std::move(data_rx),    config::DeviceConfigRegistry()};
}

}  // namespace orvane::app
