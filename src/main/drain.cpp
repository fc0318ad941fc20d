#include "main/drain.hpp"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/log_target.hpp"
#include "main/output_grace.hpp"
#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/select.hpp"

namespace orvane::app {

namespace {

// How long a reader may take nothing, once the mode has ended, before what it has not taken
// is given up (the log's writer keeps the same bound); a reader that keeps taking bytes,
// however slowly, is waited for.
constexpr auto kStallBound = kOutputGrace;
// How often the end of the run looks at how far the readers have got.
constexpr auto kProgressLook = std::chrono::milliseconds(100);

std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Something the end of the run waits for, with the counts of the readers it writes to: while
// any of them grows, its reader is taking bytes and it is waited for.
struct Awaited {
  std::vector<const platform::fs::WriteProgress*> readers;
  std::chrono::steady_clock::time_point moved;
  std::uint64_t seen = 0;
  bool over = false;

  // Whether its readers have taken nothing for the bound by `now`.
  bool stalled(std::chrono::steady_clock::time_point now) {
    std::uint64_t taken = 0;
    for (const auto* reader : readers) taken += reader->taken.load(std::memory_order_relaxed);
    if (taken != seen) {
      seen = taken;
      moved = now;
    }
    return now - moved >= kStallBound;
  }
};

}  // namespace

asio::awaitable<platform::Expected<void, std::string>> drain_outputs(
    platform::runtime::mpsc::Receiver<bool>& replies_pending,
    const platform::fs::WriteProgress& replies, const MessagesWatch& messages,
    std::vector<OutputHandle>& outputs, const standard::StdoutFailure& stdout_failure) {
  using asio::experimental::as_tuple;
  using asio::experimental::deferred;
  using Clock = std::chrono::steady_clock;
  using platform::runtime::RecvError;
  const auto start = Clock::now();
  std::vector<Awaited> awaited(outputs.size() + 1);
  awaited[0].readers.push_back(&replies);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto* own = outputs[i].progress.get();
    if (own == nullptr) continue;
    awaited[i + 1].readers.push_back(own);
    if (outputs[i].name == kStdoutOutput) {
      awaited[i + 1].readers.push_back(&replies);
      awaited[0].readers.push_back(own);
    }
  }
  for (auto& one : awaited) one.moved = start;
  platform::Expected<void, std::string> result;
  std::uint64_t messages_lost = 0;
  asio::steady_timer look(co_await asio::this_coro::executor);
  for (;;) {
    const auto now = Clock::now();
    if (!awaited[0].over) {
      // Nothing is ever sent: the channel closes once the replies are written.
      auto written = replies_pending.try_recv();
      awaited[0].over = !written && written.error().kind != RecvError::Kind::Empty;
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (awaited[i + 1].over) continue;
      auto ended = outputs[i].try_join();
      awaited[i + 1].over = ended || ended.error().kind != RecvError::Kind::Empty;
    }
    // Standard error's bound, not standard output's, holds the replies now.
    if (messages.waiting.load()) awaited[0].moved = now;
    if (!awaited[0].over && awaited[0].stalled(now)) {
      awaited[0].over = true;
      // What is still queued is given up, messages with the replies.
      messages_lost = messages.pending.load();
      if (const auto lost = replies.pending.load(); lost > 0) {
        result = platform::unexpected(counted(lost, "reply", "replies") +
                                      " not written: standard output took nothing for " +
                                      std::to_string(kStallBound.count()) + " s");
      }
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      auto& output = awaited[i + 1];
      if (output.over || !output.stalled(now)) continue;
      output.over = true;
      if (const auto* progress = outputs[i].progress.get()) {
        platform::log::warn(
            kLogTarget,
            "{} output: its reader took nothing for {} s, dropping {} being written and the "
            "packets after them",
            outputs[i].name, kStallBound.count(),
            counted(progress->pending.load(), "document", "documents"));
      } else {
        platform::log::warn(kLogTarget, "{} output did not end within {} s, dropping what it holds",
                            outputs[i].name, kStallBound.count());
      }
    }
    const auto first =
        std::find_if(awaited.begin(), awaited.end(), [](const Awaited& one) { return !one.over; });
    if (first == awaited.end()) break;
    // Woken by the end of the first one still awaited, or to look at the readers again.
    look.expires_after(kProgressLook);
    if (first == awaited.begin()) {
      auto waiting = platform::runtime::select(replies_pending.async_recv(deferred),
                                               look.async_wait(as_tuple(deferred)));
      (void)co_await std::move(waiting);
    } else {
      auto& output = outputs[static_cast<std::size_t>(first - awaited.begin()) - 1];
      auto waiting = platform::runtime::select(output.async_join(deferred),
                                               look.async_wait(as_tuple(deferred)));
      (void)co_await std::move(waiting);
    }
  }
  // The prompt's messages that did not get through are no failure of the run.
  if (const auto dropped = messages.dropped.load() + messages_lost; dropped > 0) {
    platform::log::error(kLogTarget, "{} dropped: standard error was not read",
                         counted(dropped, "prompt message", "prompt messages"));
  }
  // Said when it happened; a run that lost data or replies to it has not succeeded. The cause
  // again, for a user who saw no record of it (-q, or a log nobody reads).
  if (const auto cause = stdout_failure.cause(); result && cause) {
    const auto lost = stdout_failure.unwritten_replies();
    result = platform::unexpected(
        (lost > 0 ? counted(lost, "reply", "replies") + " not written: " : std::string()) +
        "standard output failed: " + platform::fs::error_text(*cause));
  }
  co_return result;
}

}  // namespace orvane::app
