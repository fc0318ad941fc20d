// A TCP listener as a server wants one: bound to an IP:PORT, ready to accept, and with every
// connection it accepts watched by keep-alive probes.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <string>

#include "platform/net/socket_address.hpp"
#include "platform/result/expected.hpp"

namespace platform::net {

// The keep-alive every accepted connection gets: a peer that has gone without a word (its
// host down, its network cut) is noticed after `idle` of silence and `probes` unanswered
// probes `interval` apart; a blocked read or write then fails with "Connection timed out".
struct KeepAlive {
  std::chrono::seconds idle{30};
  std::chrono::seconds interval{10};
  int probes = 3;
};
inline constexpr KeepAlive kKeepAlive{};
inline constexpr int kBacklog = 128;

// A listener on `at` (address reuse, backlog kBacklog), opened, bound and listening before it
// returns, so the caller learns at once that the address is taken or not this machine's. Its
// connections inherit kKeepAlive from it. The error is the operating system's text, such as
// "Address already in use".
platform::Expected<asio::ip::tcp::acceptor, std::string> listen(
    const asio::any_io_executor& executor, const SocketAddress& at);

}  // namespace platform::net
