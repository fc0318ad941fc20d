#include "standard/tcp_in.hpp"

#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/log/log.hpp"
#include "platform/runtime/select.hpp"
#include "platform/text/unicode.hpp"
#include "repl/serve.hpp"

namespace orvane::standard {

namespace {

constexpr std::string_view kLogTarget = "orvane::standard";
constexpr std::size_t kReadSize = 512;
constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);

using asio::ip::tcp;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Only replies go to the client; parse errors and help texts go nowhere. A client that
// sends commands and reads no reply must not hold the port for ever: a reply of which it
// takes nothing for kReplyTimeLimit counts as a failed write, which ends its turn. A large
// reply to a slow reader goes on as long as each part is taken in time.
class SocketAnswers final : public repl::Answers {
 public:
  explicit SocketAnswers(tcp::socket& socket) : socket_(socket) {}

  void message(std::string_view) override {}
  asio::awaitable<bool> reply(std::string json) override {
    using asio::experimental::as_tuple;
    using asio::experimental::deferred;
    asio::steady_timer limit(socket_.get_executor());
    for (std::size_t sent = 0; sent < json.size();) {
      limit.expires_after(kReplyTimeLimit);
      auto writing = platform::runtime::select(
          socket_.async_write_some(asio::buffer(json) + sent, as_tuple(deferred)),
          limit.async_wait(as_tuple(deferred)));
      auto written = co_await std::move(writing);
      // A write the limit cut short ends aborted, having taken nothing.
      const auto& [error, n] = std::get<0>(written.results);
      if (error || n == 0) co_return false;
      sent += n;
    }
    co_return true;
  }

 private:
  tcp::socket& socket_;
};

std::string_view cut_line_ends(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '\0')) {
    text.remove_suffix(1);
  }
  return text;
}

enum class Turn { NextClient, Quit };

// One client's turn, until it closes, a read or write fails, or it sends `quit`.
asio::awaitable<platform::Expected<Turn, std::string>> serve_client(
    tcp::socket& socket, const std::string& peer, const repl::CommandSender& command_tx,
    platform::json::Layout layout) {
  using Result = platform::Expected<Turn, std::string>;
  SocketAnswers answers(socket);
  std::array<char, kReadSize> bytes{};
  std::string carried;  // the start of a character cut by the last read
  for (;;) {
    auto reading = socket.async_read_some(asio::buffer(bytes), kTuple);
    auto [error, n] = co_await std::move(reading);
    if (error || n == 0) co_return Turn::NextClient;
    std::string text = std::move(carried);
    text.append(bytes.data(), n);
    carried = text.substr(text.size() - platform::text::incomplete_utf8_suffix(text));
    text.resize(text.size() - carried.size());
    if (!platform::text::is_valid_utf8(text)) {
      platform::log::warn(kLogTarget, "TCP input received invalid UTF-8 from {}, ignoring", peer);
      carried.clear();
      continue;
    }
    auto serving = repl::serve_text(cut_line_ends(text), command_tx, layout, answers);
    auto served = co_await std::move(serving);
    if (!served) co_return Result(platform::unexpected(std::move(served).error()));
    if (*served == repl::Served::Quit) {
      repl::send_quit(command_tx);
      co_return Turn::Quit;
    }
    if (*served == repl::Served::Undelivered) co_return Turn::NextClient;
  }
}

}  // namespace

asio::awaitable<platform::Expected<void, std::string>> tcp_in_handler(
    tcp::acceptor listener, platform::net::SocketAddress address,
    platform::runtime::broadcast::Sender<repl::CommandRequest> command_tx, bool pretty) {
  using Result = platform::Expected<void, std::string>;
  const auto executor = co_await asio::this_coro::executor;
  const std::string configured = address.to_string();
  tcp::acceptor acceptor = std::move(listener);
  platform::log::info(kLogTarget, "TCP input listening on {}", configured);
  const auto layout = pretty ? platform::json::Layout::Pretty : platform::json::Layout::Compact;

  for (;;) {
    auto accepting = acceptor.async_accept(kTuple);
    auto [error, socket] = co_await std::move(accepting);
    if (error) {
      platform::log::error(kLogTarget, "TCP input cannot accept on {}: {}", configured,
                           error.message());
      // A failure such as running out of descriptors repeats at once: wait before retrying.
      asio::steady_timer pause(executor, kAcceptBackOff);
      auto pausing = pause.async_wait(kTuple);
      co_await std::move(pausing);
      continue;
    }
    std::error_code ignored;
    const auto peer_endpoint = socket.remote_endpoint(ignored);
    const std::string peer =
        platform::net::SocketAddress{peer_endpoint.address(), peer_endpoint.port()}.to_string();
    platform::log::info(kLogTarget, "TCP input client connected: {}", peer);
    auto serving = serve_client(socket, peer, command_tx, layout);
    auto turn = co_await std::move(serving);
    socket.close(ignored);
    if (!turn || *turn == Turn::Quit) {
      acceptor.close(ignored);
      if (!turn) co_return Result(platform::unexpected(std::move(turn).error()));
      co_return Result();
    }
  }
}

}  // namespace orvane::standard
