// The device link interface: the seam between a device session and the way bytes travel
// (BLE or a serial port). The session owns one link and knows nothing else about it; how a
// device is identified is in transport/descriptor.hpp.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/error.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/mpsc.hpp"
#include "transport/descriptor.hpp"

namespace orvane::transport {

using Bytes = std::vector<std::uint8_t>;

// An already-closed channel of frames: a link's before it connects and after a release.
platform::runtime::mpsc::Receiver<Bytes> closed_frames();

// The plain receive on a link's frames, as `Transport::read` gives it once the link is up:
// the next frame, NoNewData once the channel is closed; a receive given up throws
// asio::error::operation_aborted.
asio::awaitable<platform::Expected<Bytes, config::TransportError>> receive_frame(
    platform::runtime::mpsc::Receiver<Bytes>& frames);

// The asynchronous device link. A link is created unconnected and is driven by one task
// at a time; it and the operations it returns may move between the runtime's threads.
//
// Incoming data waits in the link's channel of frames (`frames()`), fed by the link's own
// source (the BLE central's notifications, a serial reader); a loop that also waits on
// other channels takes it as one branch of its select:
//
//   auto s = co_await select(link.frames().async_recv(deferred), queue.async_recv(deferred));
class Transport {
 public:
  virtual ~Transport() = default;

  // The connected device as it advertises itself now; none when the link is down or the
  // device's properties cannot be read.
  virtual asio::awaitable<std::optional<DeviceDescriptor>> get_descriptor() = 0;
  // Whether the link is up; a link that finds itself down releases itself first.
  virtual asio::awaitable<bool> is_connected() = 0;
  // Connects to the device the handle names (each kind of link says what a handle is).
  virtual asio::awaitable<platform::Expected<void, config::TransportError>> connect(
      std::optional<std::string> handle) = 0;
  // Releases the link and everything it holds; harmless on a link that is down.
  virtual asio::awaitable<void> disconnect() = 0;
  // Sends one command frame.
  virtual asio::awaitable<platform::Expected<void, config::TransportError>> write(Bytes bytes) = 0;
  // The link's incoming units (on BLE one notification each), in order; closed once its
  // data has ended, after what it holds was taken. Before a connection (and after a
  // release) it is an already-closed channel. A receive given up before it took anything
  // (a select's losing branch) is `cancelled` and loses nothing.
  virtual platform::runtime::mpsc::Receiver<Bytes>& frames() = 0;
  // The plain receive on `frames()`, without a time limit: the next unit, NoNewData once
  // the data has ended, or the link's own error when it is not connected (on BLE
  // Disconnected). A read given up before it took anything takes nothing and ends, as
  // Asio's own operations do, with asio::error::operation_aborted thrown in the abandoned
  // coroutine.
  virtual asio::awaitable<platform::Expected<Bytes, config::TransportError>> read() = 0;
  // Why the link's data ended when the device is not the reason (on BLE, the connection to
  // the system bus was lost, BlueZ left it, or BlueZ closed the notification socket while the
  // device stayed connected); none when nothing but the device is to blame.
  virtual std::optional<std::string> loss_cause() const { return std::nullopt; }
};

}  // namespace orvane::transport
