#include "platform/net/listen.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <system_error>

namespace platform::net {

namespace {

// On Linux a connection takes its socket options from the listener that accepted it, the
// keep-alive switch and timings included, so setting them once here covers every client.
std::error_code set_keep_alive(asio::ip::tcp::acceptor& acceptor, const KeepAlive& keep_alive) {
  const int fd = acceptor.native_handle();
  const auto set = [fd](int level, int name, int value) {
    if (::setsockopt(fd, level, name, &value, sizeof value) == 0) return std::error_code();
    return std::error_code(errno, std::system_category());
  };
  if (auto error = set(SOL_SOCKET, SO_KEEPALIVE, 1)) return error;
  if (auto error = set(IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(keep_alive.idle.count()))) {
    return error;
  }
  if (auto error = set(IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(keep_alive.interval.count()))) {
    return error;
  }
  return set(IPPROTO_TCP, TCP_KEEPCNT, keep_alive.probes);
}

}  // namespace

platform::Expected<asio::ip::tcp::acceptor, std::string> listen(
    const asio::any_io_executor& executor, const SocketAddress& at) {
  asio::ip::tcp::acceptor acceptor(executor);
  const auto endpoint = at.tcp();
  std::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
  if (!error) error = set_keep_alive(acceptor, kKeepAlive);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(kBacklog, error);
  if (error) return platform::unexpected(error.message());
  return acceptor;
}

}  // namespace platform::net
