// The socket addresses of the command line, parsed once at start-up into one plan that the
// input set-up and the output set-up both take.
#pragma once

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

}  // namespace orvane::app
