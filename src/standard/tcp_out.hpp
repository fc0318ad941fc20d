// The TCP data server: every subscriber that connects receives each later packet as one JSON
// document followed by "\n", from a task and a receiver of its own, so a subscriber that
// stops reading only makes its own receiver lag. Each packet's document is written once and
// shared by all the subscribers.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "device/packets.hpp"
#include "platform/fs/progress.hpp"
#include "platform/net/socket_address.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/broadcast.hpp"
#include "platform/runtime/watch.hpp"

namespace orvane::standard {

// Serves subscribers on `listener`, already listening at `address`, until `shutdown_rx` fires
// or its sender is gone: then it stops listening and lets go of `data_tx`, while the
// subscribers already connected go on. After a change on `shutdown_rx` (rather than its
// sender gone) the task ends only once those subscribers have ended too, or once the sender
// is gone, so that whoever waits for it can give them time to write the last packets. A
// failed accept warns and waits about 100 ms before the next. `progress` counts the bytes
// the subscribers take and the documents being written to them.
asio::awaitable<platform::Expected<void, std::string>> tcp_out_handler(
    asio::ip::tcp::acceptor listener, platform::net::SocketAddress address,
    platform::runtime::broadcast::Sender<device::DataPacket> data_tx, bool pretty,
    platform::runtime::watch::Receiver shutdown_rx,
    std::shared_ptr<platform::fs::WriteProgress> progress = nullptr);

// The same, listening on `address` itself (`platform::net::listen`). A listener that cannot be
// bound ends the task with the cause, after the error record "TCP output cannot listen on
// {}: {}".
asio::awaitable<platform::Expected<void, std::string>> tcp_out_handler(
    platform::net::SocketAddress address,
    platform::runtime::broadcast::Sender<device::DataPacket> data_tx, bool pretty,
    platform::runtime::watch::Receiver shutdown_rx,
    std::shared_ptr<platform::fs::WriteProgress> progress = nullptr);

// One packet's JSON document with its "\n", written once and shared by every subscriber,
// and the packet's position on the data broadcast.
struct Document {
  std::uint64_t position = 0;
  std::string text;
};
using Line = std::shared_ptr<const Document>;
using LineReceiver = platform::runtime::broadcast::Receiver<Line>;

// Writes each document of `receiver` to `stream`, from the packet at position `first` of the
// data broadcast on (earlier ones were published before the subscriber came), until the
// broadcast closes or the subscriber closes its connection (both success) or a write fails
// (its error). Meanwhile it reads and drops what the subscriber sends, so a subscriber that
// closes, or whose connection fails (a reset: its error), ends it at once, even while no
// packet comes; a write refused with EPIPE (the peer has shut its side) ends it as that read
// tells, so a subscriber that closed is never told as a failed write.
// Lag: warn "TCP output subscriber lagged, dropped {} packets".
// Counts in `progress`, when given, the bytes taken and the documents being written.
asio::awaitable<platform::Expected<void, std::string>> stream_to_subscriber(
    asio::ip::tcp::socket& stream, LineReceiver& receiver, std::uint64_t first,
    platform::fs::WriteProgress* progress = nullptr);

}  // namespace orvane::standard
