#include "main/outputs.hpp"

#include <utility>

#include "main/log_target.hpp"
#include "platform/log/log.hpp"

namespace orvane::app {

namespace {

platform::Expected<std::optional<platform::net::SocketAddress>, std::string> parse_optional(
    const std::optional<std::string>& text) {
  if (!text) return std::optional<platform::net::SocketAddress>();
  auto address = platform::net::parse_socket_address(*text);
  if (!address) return platform::unexpected(std::move(address).error());
  return std::optional<platform::net::SocketAddress>(*address);
}

}  // namespace

platform::Expected<OutputAddresses, std::string> parse_output_addresses(
    const repl::BridgeCli& cli) {
  auto tcp_out = parse_optional(cli.tcp_out);
  if (!tcp_out) return platform::unexpected(std::move(tcp_out).error());
  auto udp_out = parse_optional(cli.udp_out);
  if (!udp_out) return platform::unexpected(std::move(udp_out).error());
  return OutputAddresses{*tcp_out, *udp_out};
}

platform::Expected<std::vector<OutputHandle>, std::string> setup_output_handlers(
    const repl::BridgeCli& cli, bool pretty, const AppChannels& channels,
    std::optional<platform::line_editor::Printer> printer,
    platform::runtime::watch::Receiver shutdown_rx, const asio::any_io_executor& executor) {
  auto addresses = parse_output_addresses(cli);
  if (!addresses) return platform::unexpected(std::move(addresses).error());

  std::vector<OutputHandle> handles;
  // The outputs themselves are not built yet; until then none is started, the printer and
  // the shutdown receiver are dropped here, and the data broadcast has no consumer.
  (void)pretty;
  (void)channels;
  (void)printer;
  (void)shutdown_rx;
  (void)executor;

  platform::log::debug(kLogTarget, "Output handlers setup complete with {} handles",
                       handles.size());
  return handles;
}

}  // namespace orvane::app
