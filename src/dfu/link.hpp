// The link to a device that runs its bootloader, as the bootloader connection sees it:
// requests go out one at a time, and the device's notifications come back on a channel
// fed by the link's own source (the BLE central's notifications), as every link's do.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/result/expected.hpp"
#include "platform/runtime/mpsc.hpp"

namespace orvane::dfu {

using Bytes = std::vector<std::uint8_t>;

class DfuLink {
 public:
  virtual ~DfuLink() = default;

  // Hands one encoded request to the device: object data (opcode Write) goes without its
  // opcode and without response, every other request whole and with response. Returns the
  // number of bytes handed over, or the link's error text.
  virtual asio::awaitable<platform::Expected<std::size_t, std::string>> write(Bytes request) = 0;
  // The device's notifications, in order; closed once the link's stream has ended.
  virtual platform::runtime::mpsc::Receiver<Bytes>& notifications() = 0;
  // How long one read waits for a notification.
  virtual std::chrono::nanoseconds read_timeout() const = 0;
};

// The next notification of the link, waited for until the link's read time-out: its bytes
// (empty once the stream has ended, at once), or "DFU read timed out after {}" (the
// time-out in its short form, "30s"), or, for a notification longer than `capacity`,
// "DFU notification ({} bytes) exceeds read buffer ({} bytes)"; such a notification is
// consumed. A notification that arrives together with the deadline counts.
asio::awaitable<platform::Expected<Bytes, std::string>> read_notification(DfuLink& link,
                                                                          std::size_t capacity);

// A duration in its short text form: "30s", "1.5s", "250ms", "20µs", "0ns".
std::string duration_text(std::chrono::nanoseconds duration);

}  // namespace orvane::dfu
