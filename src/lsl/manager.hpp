// The LSL router (`LslManager`): takes every packet of the data broadcast and hands it to the
// publisher of the packet's device, one operating-system thread per device started on the
// device's first packet (lsl/publisher.hpp). It makes no liblsl call itself and never blocks.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "config/registry.hpp"
#include "device/packets.hpp"
#include "lsl/library.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/broadcast.hpp"
#include "platform/runtime/mpsc.hpp"

namespace orvane::lsl {

inline constexpr std::string_view kManagerLogTarget = "orvane::lsl::manager";

using DataReceiver = platform::runtime::broadcast::Receiver<device::DataPacket>;

class LslManager {
 public:
  // Packets a publisher may hold unread before it loses the oldest.
  static constexpr std::size_t kPublisherCapacity = 256;

  // Logs "Creating LSL Manager". Publishers are handed copies of `registry` and use `api`.
  LslManager(config::DeviceConfigRegistry registry, const Api& api);

  // Routes every packet of `data_rx` until the data broadcast closes, then drops every
  // publisher's channel, which ends the publishers once they have published what it held,
  // and waits until every publisher thread has ended.
  asio::awaitable<void> run(DataReceiver data_rx);

  // Starts the publisher of `id` unless it has one: its channel and its thread, which
  // starts with `mac` as its source id. The id when it started one. A thread the system
  // refuses is logged and its entry removed.
  std::optional<std::string> create_publisher(const std::string& id, const std::string& mac);

  // Hands `packet` to the publisher of `id`; a publisher that has gone is forgotten, so the
  // device's next packet starts a new one.
  void send_data_to(device::DataPacket packet, const std::string& id);

 private:
  using RunningChannel =
      std::pair<platform::runtime::mpsc::Sender<bool>, platform::runtime::mpsc::Receiver<bool>>;
  LslManager(config::DeviceConfigRegistry registry, const Api& api, RunningChannel running);

  config::DeviceConfigRegistry registry_;
  const Api* api_;
  // Every publisher thread holds a copy of the sender until it has ended: the channel closes
  // once the last one is gone and the manager has let go of its own.
  std::optional<platform::runtime::mpsc::Sender<bool>> running_tx_;
  platform::runtime::mpsc::Receiver<bool> running_rx_;
  std::unordered_map<std::string, platform::runtime::broadcast::Sender<device::DataPacket>>
      publishers_;
};

// The LSL output's task: the manager's loop over `data_rx`. Never fails.
asio::awaitable<platform::Expected<void, std::string>> setup_lsl_output(LslManager manager,
                                                                        DataReceiver data_rx);

}  // namespace orvane::lsl
