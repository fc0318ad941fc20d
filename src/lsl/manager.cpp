/*
 * Routes the data broadcast to one detached thread per device, each fed through its own broadcast
 * channel made on that device's first packet. Every thread keeps a clone of an mpsc sender until
 * it ends. So when the broadcast closes, run drops the publisher senders and its own clone, then
 * awaits the mpsc receiver until it reports closed.
 */
#include "lsl/manager.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "lsl/publisher.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/lag.hpp"

namespace orvane::lsl {

namespace log = platform::log;

LslManager::LslManager(config::DeviceConfigRegistry registry, const Api& api)
    : LslManager(std::move(registry), api, platform::runtime::mpsc::channel<bool>()) {}

LslManager::LslManager(config::DeviceConfigRegistry registry, const Api& api,
                       RunningChannel running)
    : registry_(std::move(registry)),
      api_(&api),
      running_tx_(std::move(running.first)),
      running_rx_(std::move(running.second)) {
  log::info(kManagerLogTarget, "Creating LSL Manager");
}

asio::awaitable<void> LslManager::run(DataReceiver data_rx) {
  const auto on_lag = [](std::uint64_t skipped) {
    log::warn(kManagerLogTarget, "LSL manager fell behind, skipped {} messages", skipped);
  };
  // Lag gaps are logged and skipped; the loop ends only when the broadcast closes.
  while (auto packet = co_await platform::runtime::recv_past_lags(data_rx, on_lag)) {
    if (packet->id.empty()) continue;
    const std::string id = packet->id;
    (void)create_publisher(id, packet->mac);
    send_data_to(std::move(*packet), id);
  }
  log::info(kManagerLogTarget, "LSL manager data channel closed, shutting down");
  publishers_.clear();
  // Without releasing this clone the wait below would never end, since the manager's own sender
  // would keep the channel open.
  running_tx_.reset();
  // Nothing is ever sent: the channel closes when the last publisher thread has ended.
  while (co_await running_rx_.recv()) {
  }
}

std::optional<std::string> LslManager::create_publisher(const std::string& id,
                                                        const std::string& mac) {
  if (publishers_.contains(id)) return std::nullopt;
  auto [sender, receiver] =
      platform::runtime::broadcast::channel<device::DataPacket>(kPublisherCapacity);
  // The entry goes in before the thread starts so that a refused start can take it out.
  publishers_.emplace(id, std::move(sender));
  try {
    // The thread captures its own registry object, the api pointer and a sender clone. The clone
    // goes with the lambda when the thread ends, and the manager's final wait counts on that.
    std::thread([id, mac, registry = registry_, api = api_, receiver = std::move(receiver),
                 running = *running_tx_]() mutable {
      // Nothing may escape a publisher thread: it would end the whole process.
      try {
        run_publisher(id, std::move(mac), std::move(registry), *api, std::move(receiver));
      } catch (const std::exception& failure) {
        log::error(kPublisherLogTarget, "LSL publisher {} failed: {}", id, failure.what());
      } catch (...) {
        log::error(kPublisherLogTarget, "LSL publisher {} failed", id);
      }
    }).detach();
  } catch (const std::system_error& refused) {
    log::error(kManagerLogTarget, "Failed to start LSL publisher for {}: {}", id, refused.what());
    // With the entry gone, the device's next packet tries again.
    publishers_.erase(id);
    return std::nullopt;
  }
  return id;
}

void LslManager::send_data_to(device::DataPacket packet, const std::string& id) {
  const auto publisher = publishers_.find(id);
  if (publisher == publishers_.end()) return;
  if (!publisher->second.send(std::move(packet))) {
    log::error(kManagerLogTarget, "Failed to send LSL data to {}: {}", id, "channel closed");
    publishers_.erase(publisher);
  }
}

asio::awaitable<platform::Expected<void, std::string>> setup_lsl_output(LslManager manager,
                                                                        DataReceiver data_rx) {
  auto routing = manager.run(std::move(data_rx));
  // The manager, taken by value, lives in this frame until the loop has finished.
  co_await std::move(routing);
  co_return platform::Expected<void, std::string>();
}

}  // namespace orvane::lsl
