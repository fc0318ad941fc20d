#include "standard/tcp_in.hpp"

namespace orvane::standard {

asio::awaitable<platform::Expected<void, std::string>> tcp_in_handler(
    platform::net::SocketAddress address,
    platform::runtime::broadcast::Sender<repl::CommandRequest> command_tx, bool pretty) {
  (void)address;
  (void)command_tx;
  (void)pretty;
  co_return platform::unexpected(std::string("TCP command input is not available yet"));
}

}  // namespace orvane::standard
