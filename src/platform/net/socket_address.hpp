// Socket addresses written as IP:PORT, the way users give them on a command line.
#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result/expected.hpp"

namespace platform::net {

// The one error text of a failed parse.
inline constexpr std::string_view kInvalidSocketAddress = "invalid socket address syntax";

struct SocketAddress {
  asio::ip::address ip;
  std::uint16_t port = 0;

  asio::ip::tcp::endpoint tcp() const { return {ip, port}; }
  asio::ip::udp::endpoint udp() const { return {ip, port}; }

  // "127.0.0.1:8080", "[::1]:8080", "[fe80::1%2]:8080"
  std::string to_string() const;

  bool operator==(const SocketAddress&) const = default;
};

// "A.B.C.D:PORT" (four decimal parts of 0 to 255, no leading zeros) or "[IPV6]:PORT" (the
// usual IPv6 text forms, an optional numeric scope as "%N"); the port is 0 to 65535 in
// decimal. Nothing else is accepted: no host names, no blanks, no missing port. A failure
// has the text kInvalidSocketAddress.
platform::Expected<SocketAddress, std::string> parse_socket_address(std::string_view text);

}  // namespace platform::net
