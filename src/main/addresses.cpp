/*
 * Turns the optional address texts of the command line into socket addresses, then opens TCP
 * listeners for those present. Both helpers map an absent value to an empty optional, not an
 * error, so the planning and listening steps fail only on text that does not parse or a port that
 * cannot listen, each returning the first such failure.
 */
#include "main/addresses.hpp"

#include <string_view>
#include <utility>

#include "platform/net/listen.hpp"

namespace orvane::app {

namespace {

using Address = std::optional<platform::net::SocketAddress>;

// No text means no address; a text that does not parse passes on the parser's own error unchanged.
platform::Expected<Address, std::string> parse_given(const std::optional<std::string>& text) {
  if (!text) return Address();
  auto address = platform::net::parse_socket_address(*text);
  if (!address) return platform::unexpected(std::move(address).error());
  return Address(*address);
}

using Listener = std::optional<asio::ip::tcp::acceptor>;

// A listener on `address` when there is one; the error names the port.
platform::Expected<Listener, std::string> listen_if(std::string_view port, const Address& address,
                                                    const asio::any_io_executor& executor) {
  if (!address) return Listener();
  auto listening = platform::net::listen(executor, *address);
  if (!listening) {
    return platform::unexpected(std::string(port) + " cannot listen on " + address->to_string() +
                                ": " + listening.error());
  }
  return Listener(std::move(*listening));
}

}  // namespace

platform::Expected<AddressPlan, std::string> plan_addresses(const repl::BridgeCli& cli,
                                                            bool interactive) {
  auto tcp_out = parse_given(cli.tcp_out);
  if (!tcp_out) return platform::unexpected(std::move(tcp_out).error());
  auto udp_out = parse_given(cli.udp_out);
  if (!udp_out) return platform::unexpected(std::move(udp_out).error());
  // Outside interactive mode --tcp-in counts as absent, so even a malformed value there cannot
  // fail the plan.
  auto tcp_in = parse_given(interactive ? cli.tcp_in : std::nullopt);
  if (!tcp_in) return platform::unexpected(std::move(tcp_in).error());
  return AddressPlan{*tcp_in, *tcp_out, *udp_out};
}

platform::Expected<Listeners, std::string> listen_at_start(const AddressPlan& plan,
                                                           const asio::any_io_executor& executor) {
  // When the data server's port fails, the command input's port is never tried.
  auto tcp_out = listen_if("TCP output", plan.tcp_out, executor);
  if (!tcp_out) return platform::unexpected(std::move(tcp_out).error());
  auto tcp_in = listen_if("TCP input", plan.tcp_in, executor);
  if (!tcp_in) return platform::unexpected(std::move(tcp_in).error());
  return Listeners{std::move(*tcp_in), std::move(*tcp_out)};
}

}  // namespace orvane::app
