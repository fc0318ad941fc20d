#include "standard/stdout_out.hpp"

#include <sys/stat.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/log/log.hpp"
#include "platform/runtime/lag.hpp"
#include "platform/runtime/select.hpp"
#include "platform/runtime/spawn.hpp"
#include "standard/burst.hpp"
#include "standard/log_target.hpp"

namespace orvane::standard {

namespace {

// Whole lines in one call, so that the FILE's lock keeps each document with its line end and
// a reply printed at the same time never lands inside one.
platform::Expected<void, std::string> write_lines(std::FILE* out, const std::string& lines) {
  if (std::fwrite(lines.data(), 1, lines.size(), out) != lines.size() || std::fflush(out) != 0) {
    return platform::unexpected(std::string(std::strerror(errno)));
  }
  return {};
}

// Whether a write to `out` returns without waiting for a reader: only for a regular file.
// Such a write costs less on the worker than the two thread hand-offs of sending it to the
// blocking pool and back. A pipe is never written here, even with room: the prompt's replies
// go to the same pipe from a thread of their own and can fill it between a look at its room
// and the write, and a worker blocked on a reader that has stopped holds up every task.
bool writes_at_once(std::FILE* out) {
  const int fd = ::fileno(out);
  struct stat about {};
  return fd >= 0 && ::fstat(fd, &about) == 0 && S_ISREG(about.st_mode);
}

using Written = platform::Expected<void, std::string>;
using Receiver = platform::runtime::broadcast::Receiver<device::DataPacket>;

// How often a write that waits for its reader looks at what the output has lost meanwhile.
constexpr auto kLagLook = std::chrono::seconds(1);

// Writes `lines` on the blocking pool. A reader that has stopped (a paused pipe, a terminal
// held by Ctrl-S) keeps this task from receiving, so the packets it loses meanwhile are told
// while it waits, once a second, as any output tells them when it next receives.
template <class OnLag>
asio::awaitable<Written> write_waiting(std::FILE* out, const std::string& lines, Receiver& receiver,
                                       const platform::runtime::BlockingExecutor& blocking,
                                       const OnLag& on_lag) {
  using asio::experimental::as_tuple;
  using asio::experimental::deferred;
  const auto executor = co_await asio::this_coro::executor;
  auto writing = platform::runtime::spawn(
      executor, platform::runtime::spawn_blocking(
                    blocking, [out, &lines] { return write_lines(out, lines); }));
  for (;;) {
    asio::steady_timer look(executor, kLagLook);
    auto selecting = platform::runtime::select(writing.async_join(deferred),
                                               look.async_wait(as_tuple(deferred)));
    auto selected = co_await std::move(selecting);
    auto& written = std::get<0>(selected.results);
    if (!platform::runtime::is_cancelled(written)) {
      if (!written) co_return platform::unexpected(std::string(written.error().message()));
      co_return std::move(*written);
    }
    if (const auto lost = receiver.skip_lost()) on_lag(lost);
  }
}

}  // namespace

asio::awaitable<platform::Expected<void, std::string>> stdout_handler(
    platform::runtime::broadcast::Receiver<device::DataPacket> receiver, bool pretty,
    std::optional<platform::line_editor::Printer> printer,
    platform::runtime::BlockingExecutor blocking, std::FILE* out) {
  const auto layout = pretty ? platform::json::Layout::Pretty : platform::json::Layout::Compact;
  auto on_lag = [](std::uint64_t n) {
    platform::log::warn(kLogTarget, "stdout output lagged, dropped {} packets", n);
  };
  // A descriptor's kind never changes, so it is looked at once rather than for every burst.
  const bool at_once = writes_at_once(out);
  std::string lines;
  while (auto packet = co_await platform::runtime::recv_past_lags(receiver, on_lag)) {
    if (printer) {
      const std::string document = device::to_json(*packet, layout);
      auto printing = platform::runtime::spawn_blocking(
          blocking, [&printer, &document] { return printer->print(document); });
      auto printed = co_await std::move(printing);
      if (!printed) {
        platform::log::warn(kLogTarget, "stdout printer failed: {}", printed.error().message());
        break;
      }
      continue;
    }
    take_burst(lines, *packet, receiver, layout, on_lag);
    Written written;
    if (at_once) {
      written = write_lines(out, lines);
    } else {
      auto writing = write_waiting(out, lines, receiver, blocking, on_lag);
      written = co_await std::move(writing);
    }
    if (!written) {
      platform::log::warn(kLogTarget, "stdout write failed: {}", written.error());
      break;
    }
  }
  co_return platform::Expected<void, std::string>();
}

}  // namespace orvane::standard
