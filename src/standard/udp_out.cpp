#include "standard/udp_out.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/udp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

#include "platform/log/log.hpp"
#include "platform/runtime/lag.hpp"
#include "standard/log_target.hpp"

namespace orvane::standard {

namespace {

using asio::ip::udp;

platform::Expected<udp::socket, std::string> bind_local(const asio::any_io_executor& executor,
                                                        const udp::endpoint& local) {
  udp::socket socket(executor);
  asio::error_code ec;
  socket.open(local.protocol(), ec);
  if (!ec) socket.bind(local, ec);
  if (ec) return platform::unexpected(ec.message());
  return socket;
}

}  // namespace

asio::awaitable<platform::Expected<void, std::string>> udp_out_handler(
    platform::net::SocketAddress target,
    platform::runtime::broadcast::Receiver<device::DataPacket> receiver, bool pretty) {
  const auto executor = co_await asio::this_coro::executor;
  const udp::endpoint destination = target.udp();
  const udp::endpoint local(destination.protocol(), 0);
  auto bound = bind_local(executor, local);
  if (!bound) {
    platform::log::error(kLogTarget, "UDP output cannot bind {}: {}",
                         platform::net::SocketAddress{local.address(), 0}.to_string(),
                         bound.error());
    co_return platform::unexpected(std::move(bound).error());
  }
  udp::socket& socket = *bound;
  const auto layout = pretty ? platform::json::Layout::Pretty : platform::json::Layout::Compact;
  auto on_lag = [](std::uint64_t n) {
    platform::log::warn(kLogTarget, "UDP output lagged, dropped {} packets", n);
  };
  while (auto packet = co_await platform::runtime::recv_past_lags(receiver, on_lag)) {
    const std::string document = device::to_json(*packet, layout);
    auto sending = socket.async_send_to(asio::buffer(document), destination,
                                        asio::experimental::as_tuple(asio::use_awaitable));
    auto [ec, sent] = co_await std::move(sending);
    (void)sent;
    if (ec) platform::log::warn(kLogTarget, "UDP output send failed: {}", ec.message());
  }
  platform::log::warn(kLogTarget, "Channel closed, exiting.");
  co_return platform::Expected<void, std::string>();
}

}  // namespace orvane::standard
