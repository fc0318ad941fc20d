#include "standard/tcp_out.hpp"

#include <array>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/completion_condition.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/net/listen.hpp"
#include "platform/runtime/lag.hpp"
#include "platform/runtime/mpsc.hpp"
#include "platform/runtime/select.hpp"
#include "platform/runtime/spawn.hpp"
#include "standard/burst.hpp"
#include "standard/log_target.hpp"

// g++ 12 misreads asio's coroutine-frame allocator in tcp_out_handler (see
// docs/conventions.md).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvane::standard {

namespace {

using Result = platform::Expected<void, std::string>;
using DataReceiver = platform::runtime::broadcast::Receiver<device::DataPacket>;
using asio::ip::tcp;
using LineSender = platform::runtime::broadcast::Sender<Line>;
using RunningSender = platform::runtime::mpsc::Sender<bool>;
using RunningReceiver = platform::runtime::mpsc::Receiver<bool>;

// Each subscriber may fall as far behind as a receiver of the data broadcast would.
constexpr std::size_t kLinesHeld = 1024;

constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);

std::string peer_of(const tcp::socket& stream) {
  asio::error_code ec;
  const auto peer = stream.remote_endpoint(ec);
  if (ec) return "unknown";
  return platform::net::SocketAddress{peer.address(), peer.port()}.to_string();
}

// `running` is held until the subscriber has ended.
asio::awaitable<void> serve_subscriber(tcp::socket stream, std::string peer, LineReceiver receiver,
                                       std::uint64_t first, [[maybe_unused]] RunningSender running,
                                       std::shared_ptr<platform::fs::WriteProgress> progress) {
  auto streaming = stream_to_subscriber(stream, receiver, first, progress.get());
  auto ended = co_await std::move(streaming);
  if (ended) {
    platform::log::info(kLogTarget, "TCP output subscriber {} disconnected", peer);
  } else {
    platform::log::warn(kLogTarget, "TCP output subscriber {} disconnected: {}", peer,
                        ended.error());
  }
}

void warn_lag(std::uint64_t n) {
  platform::log::warn(kLogTarget, "TCP output subscriber lagged, dropped {} packets", n);
}

// Each packet becomes its document once, however many subscribers there are: they share it.
// A packet this task had to drop is one every subscriber lost, told once.
asio::awaitable<void> write_documents(DataReceiver packets, LineSender lines,
                                      platform::json::Layout layout) {
  auto share = [&lines, &packets, layout](const device::DataPacket& packet) {
    if (lines.receiver_count() == 0) return;  // no one to write it for
    auto line = std::make_shared<Document>(
        Document{packets.position() - 1, device::to_json(packet, layout)});
    line->text.push_back('\n');
    (void)lines.send(std::move(line));
  };
  // Packets dropped while no one is connected are no one's loss.
  auto on_lag = [&lines](std::uint64_t n) {
    if (lines.receiver_count() > 0) warn_lag(n);
  };
  while (auto packet = co_await platform::runtime::recv_past_lags(packets, on_lag)) {
    share(*packet);
    // The packets already waiting are handled in the same turn.
    for (std::size_t n = 1; n < kPacketsPerTurn; ++n) {
      auto more = platform::runtime::try_recv_past_lags(packets, on_lag);
      if (!more) break;
      share(*more);
    }
  }
}

// Whether the shutdown branch of a select completed: a change or a sender gone both count.
bool fired(const platform::runtime::watch::Receiver::Result& result) {
  return !platform::runtime::is_cancelled(result);
}

// Until every subscriber has ended (the channel closes with the last copy of its sender) or
// the shutdown signal's sender is gone.
asio::awaitable<void> wait_for_subscribers(RunningReceiver& running,
                                           platform::runtime::watch::Receiver& shutdown_rx) {
  using asio::experimental::deferred;
  for (;;) {
    auto selecting = platform::runtime::select(running.async_recv(deferred),
                                               shutdown_rx.async_changed(deferred));
    auto selected = co_await std::move(selecting);
    auto& [subscribers, shutdown] = selected.results;
    if (!platform::runtime::is_cancelled(subscribers) && !subscribers) co_return;
    if (!platform::runtime::is_cancelled(shutdown) && !shutdown) co_return;
  }
}

// What the writer of a subscriber and the watch of its peer share; both run on one strand.
struct PeerWatch {
  asio::cancellation_signal stop;  // stops the writer's wait for the next document
  std::optional<Result> gone;      // how the peer went, once it has
  bool writer_done = false;
  // A write was refused with EPIPE: the peer has shut its side, by closing it (its close came
  // before the reset) or by a reset whose error the watch's read took first. Only the watch
  // can tell which, and its read now ends at once.
  bool write_refused = false;
};

// Reads and drops whatever the peer sends until it closes or its connection fails (a reset,
// or keep-alive probes left unanswered); then tells the writer, which may be waiting for a
// packet that is long in coming, so the connection is let go at once rather than at the next
// packet. Also ends when the writer, done, cancels its read.
asio::awaitable<void> watch_peer(tcp::socket& stream, PeerWatch& watch) {
  std::array<char, 4096> dropped{};
  while (!watch.writer_done) {
    auto reading = stream.async_read_some(asio::buffer(dropped),
                                          asio::experimental::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(reading);
    if (ec == asio::error::operation_aborted) co_return;
    if (!ec) continue;
    // A subscriber that closes its connection has simply left; a reset is a fault.
    if (ec == asio::error::eof) {
      watch.gone.emplace();
    } else {
      watch.gone.emplace(platform::unexpected(ec.message()));
    }
    watch.stop.emit(asio::cancellation_type::terminal);
    co_return;
  }
}

asio::awaitable<Result> write_lines(tcp::socket& stream, LineReceiver& receiver,
                                    std::uint64_t first, PeerWatch& watch,
                                    platform::fs::WriteProgress& progress) {
  // The documents already waiting go out in the same write: one wake-up of the subscriber
  // for a burst rather than one per packet.
  std::vector<Line> burst;
  std::vector<asio::const_buffer> buffers;
  std::size_t bytes = 0;
  auto add = [&](Line line) {
    if (line->position < first) return;
    bytes += line->text.size();
    burst.push_back(std::move(line));
  };
  for (;;) {
    if (watch.gone) co_return *watch.gone;
    auto receiving =
        receiver.async_recv(asio::bind_cancellation_slot(watch.stop.slot(), asio::use_awaitable));
    auto outcome = co_await std::move(receiving);
    const auto step = platform::runtime::step_past_lag(outcome, warn_lag);
    if (step == platform::runtime::Step::End) co_return Result();
    if (step == platform::runtime::Step::Again) continue;
    burst.clear();
    bytes = 0;
    add(std::move(*outcome));
    while (bytes < kBurstBytes) {
      auto more = platform::runtime::try_recv_past_lags(receiver, warn_lag);
      if (!more) break;
      add(std::move(*more));
    }
    if (burst.empty()) continue;
    buffers.clear();
    for (const auto& document : burst) buffers.push_back(asio::buffer(document->text));
    progress.pending.fetch_add(burst.size());
    // Counted as the socket takes each part, so a slow subscriber is seen to move.
    std::size_t counted = 0;
    auto count = [&progress, &counted](const asio::error_code& ec, std::size_t total) {
      progress.taken.fetch_add(total - counted);
      counted = total;
      return asio::transfer_all()(ec, total);
    };
    auto writing = asio::async_write(stream, buffers, count,
                                     asio::experimental::as_tuple(asio::use_awaitable));
    auto [ec, written] = co_await std::move(writing);
    progress.pending.fetch_sub(burst.size());
    if (ec == asio::error::broken_pipe) {
      watch.write_refused = true;
      co_return Result();
    }
    if (ec) co_return platform::unexpected(ec.message());
    if (written != bytes) co_return platform::unexpected(std::string("write took no bytes"));
  }
}

// The writer's end ends the watch: its pending read is cancelled. After a refused write the
// watch reads on to the end of the stream or its error instead, to tell how the peer went.
asio::awaitable<Result> write_then_stop_watch(tcp::socket& stream, LineReceiver& receiver,
                                              std::uint64_t first, PeerWatch& watch,
                                              platform::fs::WriteProgress& progress) {
  auto writing = write_lines(stream, receiver, first, watch, progress);
  auto written = co_await std::move(writing);
  if (watch.write_refused) co_return written;
  watch.writer_done = true;
  asio::error_code ignored;
  stream.cancel(ignored);
  co_return written;
}

}  // namespace

asio::awaitable<Result> stream_to_subscriber(tcp::socket& stream, LineReceiver& receiver,
                                             std::uint64_t first,
                                             platform::fs::WriteProgress* progress) {
  // The writer and the watch share the stream and `watch`: a strand keeps them in turn.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  PeerWatch watch;
  platform::fs::WriteProgress own;
  auto writing = platform::runtime::spawn(
      strand, write_then_stop_watch(stream, receiver, first, watch, progress ? *progress : own));
  auto watching = platform::runtime::spawn(strand, watch_peer(stream, watch));
  // Both end before this frame, which owns what they share, goes.
  auto watched = watching.join();
  (void)co_await std::move(watched);
  auto joined = writing.join();
  auto written = co_await std::move(joined);
  if (!written)
    co_return platform::unexpected(std::string("the subscriber's writer was abandoned"));
  if (watch.write_refused && watch.gone) co_return std::move(*watch.gone);
  co_return std::move(*written);
}

asio::awaitable<Result> tcp_out_handler(
    platform::net::SocketAddress address,
    platform::runtime::broadcast::Sender<device::DataPacket> data_tx, bool pretty,
    platform::runtime::watch::Receiver shutdown_rx,
    std::shared_ptr<platform::fs::WriteProgress> progress) {
  const auto executor = co_await asio::this_coro::executor;
  auto listening = platform::net::listen(executor, address);
  if (!listening) {
    platform::log::error(kLogTarget, "TCP output cannot listen on {}: {}", address.to_string(),
                         listening.error());
    co_return platform::unexpected(std::move(listening).error());
  }
  auto serving = tcp_out_handler(std::move(*listening), address, std::move(data_tx), pretty,
                                 std::move(shutdown_rx), std::move(progress));
  co_return co_await std::move(serving);
}

asio::awaitable<Result> tcp_out_handler(
    tcp::acceptor listener, platform::net::SocketAddress address,
    platform::runtime::broadcast::Sender<device::DataPacket> data_tx, bool pretty,
    platform::runtime::watch::Receiver shutdown_rx,
    std::shared_ptr<platform::fs::WriteProgress> progress) {
  using asio::experimental::deferred;
  const auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor = std::move(listener);
  if (!progress) progress = std::make_shared<platform::fs::WriteProgress>();
  // The documents live as long as the data broadcast: the shutdown below only stops new
  // subscribers, and the ones connected read on until the last packet.
  auto [lines, unused_receiver] = platform::runtime::broadcast::channel<Line>(kLinesHeld);
  { auto released = std::move(unused_receiver); }
  const auto layout = pretty ? platform::json::Layout::Pretty : platform::json::Layout::Compact;
  platform::runtime::spawn_detached(executor, write_documents(data_tx.subscribe(), lines, layout));
  platform::log::info(kLogTarget, "TCP output listening on {}", address.to_string());

  auto [running, subscribers] = platform::runtime::mpsc::channel<bool>();
  // A change on the signal, rather than its sender gone, asks for the subscribers to end
  // first, with the data broadcast.
  bool finish_subscribers = false;
  asio::steady_timer back_off(executor);
  for (bool shutting_down = false; !shutting_down;) {
    auto selecting =
        platform::runtime::select(shutdown_rx.async_changed(deferred),
                                  acceptor.async_accept(asio::experimental::as_tuple(deferred)));
    auto selected = co_await std::move(selecting);
    auto& [shutdown, accepted] = selected.results;
    bool accept_failed = false;
    for (std::size_t branch : selected.order) {
      if (branch == 0 && fired(shutdown)) {
        shutting_down = true;
        finish_subscribers = shutdown.has_value();
      }
      if (branch != 1 || shutting_down) continue;  // a connection after the signal is closed
      auto& [ec, stream] = accepted;
      if (ec == asio::error::operation_aborted) continue;  // given up for the other branch
      if (ec) {
        platform::log::warn(kLogTarget, "TCP output accept failed: {}", ec.message());
        accept_failed = true;
        continue;
      }
      // Each document is sent as soon as it is made: live data must not wait for the
      // acknowledgement of the one before.
      asio::error_code ignored;
      stream.set_option(tcp::no_delay(true), ignored);
      std::string peer = peer_of(stream);
      // Taken on from here: before the log line, which tells it is.
      auto receiver = lines.subscribe();
      const std::uint64_t first = data_tx.position();
      platform::log::info(kLogTarget, "TCP output subscriber connected: {}", peer);
      // Detached: the subscriber outlives this server and ends with the broadcast.
      platform::runtime::spawn_detached(
          executor, serve_subscriber(std::move(stream), std::move(peer), std::move(receiver), first,
                                     running, progress));
    }
    if (accept_failed && !shutting_down) {
      // Such failures (out of descriptors, say) tend to repeat at once; a pause keeps the
      // loop from spinning while still heeding the signal.
      back_off.expires_after(kAcceptBackOff);
      auto pausing =
          platform::runtime::select(shutdown_rx.async_changed(deferred),
                                    back_off.async_wait(asio::experimental::as_tuple(deferred)));
      auto paused = co_await std::move(pausing);
      if (const auto& shutdown = std::get<0>(paused.results); fired(shutdown)) {
        shutting_down = true;
        finish_subscribers = shutdown.has_value();
      }
    }
  }
  platform::log::info(kLogTarget, "TCP output shutting down");
  acceptor.close();
  { auto released = std::move(data_tx); }
  { auto released = std::move(lines); }
  { auto released = std::move(running); }
  if (finish_subscribers) {
    auto waiting = wait_for_subscribers(subscribers, shutdown_rx);
    co_await std::move(waiting);
  }
  co_return Result();
}

}  // namespace orvane::standard
