// The socket addresses of the command line, parsed once at start-up into one plan that the
// input set-up and the output set-up both take.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <optional>
#include <string>

#include "platform/net/socket_address.hpp"
#include "platform/result/expected.hpp"
#include "repl/cli.hpp"

namespace orvane::app {

struct AddressPlan {
  std::optional<platform::net::SocketAddress> tcp_in;   // the TCP command input
  std::optional<platform::net::SocketAddress> tcp_out;  // the TCP data server
  std::optional<platform::net::SocketAddress> udp_out;  // the UDP data sender

  bool operator==(const AddressPlan&) const = default;
};

// --tcp-out, --udp-out, then --tcp-in, which is read in interactive mode only; the first
// that is not IP:PORT fails the plan with "invalid socket address syntax". Everything is
// checked here, before the input side starts: once the prompt is reading a line, start-up
// could not end without waiting for the user to type one.
platform::Expected<AddressPlan, std::string> plan_addresses(const repl::BridgeCli& cli,
                                                            bool interactive);

// The TCP ports of a plan, listening.
struct Listeners {
  std::optional<asio::ip::tcp::acceptor> tcp_in;   // the TCP command input's
  std::optional<asio::ip::tcp::acceptor> tcp_out;  // the TCP data server's
};

// Listens on the TCP ports of `plan`, the data server's first. Taken, like the plan, before
// the input side starts, so that a port that cannot listen ends start-up at once: "TCP
// output cannot listen on {address}: {reason}" (or "TCP input ..."), the reason in the
// operating system's words.
platform::Expected<Listeners, std::string> listen_at_start(const AddressPlan& plan,
                                                           const asio::any_io_executor& executor);

}  // namespace orvane::app
