#include "main/addresses.hpp"

#include <utility>

namespace orvane::app {

namespace {

using Address = std::optional<platform::net::SocketAddress>;

platform::Expected<Address, std::string> parse_given(const std::optional<std::string>& text) {
  if (!text) return Address();
  auto address = platform::net::parse_socket_address(*text);
  if (!address) return platform::unexpected(std::move(address).error());
  return Address(*address);
}

}  // namespace

platform::Expected<AddressPlan, std::string> plan_addresses(const repl::BridgeCli& cli,
                                                            bool interactive) {
  auto tcp_out = parse_given(cli.tcp_out);
  if (!tcp_out) return platform::unexpected(std::move(tcp_out).error());
  auto udp_out = parse_given(cli.udp_out);
  if (!udp_out) return platform::unexpected(std::move(udp_out).error());
  auto tcp_in = parse_given(interactive ? cli.tcp_in : std::nullopt);
  if (!tcp_in) return platform::unexpected(std::move(tcp_in).error());
  return AddressPlan{*tcp_in, *tcp_out, *udp_out};
}

}  // namespace orvane::app
