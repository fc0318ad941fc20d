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
#include "transport/descriptor.hpp"

namespace orvane::transport {

using Bytes = std::vector<std::uint8_t>;

// The asynchronous device link. A link is created unconnected and is driven by one task
// at a time; it and the operations it returns may move between the runtime's threads.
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
  // Waits, without a time limit, for the next unit of data (on BLE one notification).
  //
  // A read may be abandoned (cancelled, or raced against something else): it then takes
  // nothing, ends with NoNewData, and the next read returns the unit it did not take. A
  // caller that raced a read and sees NoNewData from it after the race was decided should
  // simply read again: a link whose data has really ended keeps answering NoNewData.
  virtual asio::awaitable<platform::Expected<Bytes, config::TransportError>> read() = 0;
};

}  // namespace orvane::transport
