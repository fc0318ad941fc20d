#include "standard/stdout_out.hpp"

#include <sys/stat.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/lag.hpp"
#include "platform/runtime/select.hpp"
#include "platform/runtime/spawn.hpp"
#include "standard/burst.hpp"
#include "standard/log_target.hpp"
#include "standard/stdout_failure.hpp"

namespace orvane::standard {

namespace {

// Whether `out` is a regular file, whose reader never stops. Its writes still run on the
// blocking pool, since a network or FUSE file system can make one wait, but without a look at
// the output's losses meanwhile: one hand-off to the pool and back per burst.
bool is_regular_file(std::FILE* out) {
  const int fd = ::fileno(out);
  struct stat about {};
  return fd >= 0 && ::fstat(fd, &about) == 0 && S_ISREG(about.st_mode);
}

// Every write of documents goes through `platform::fs::write_stream_counted`: whole lines
// under the FILE's lock, so that it keeps each document with its line end and a reply printed
// at the same time never lands inside one; counted as the reader takes them.
using Written = platform::Expected<void, std::error_code>;
using Receiver = platform::runtime::broadcast::Receiver<device::DataPacket>;

// How often a write that waits for its reader looks at what the output has lost meanwhile.
constexpr auto kLagLook = std::chrono::seconds(1);

// Writes `lines` on the blocking pool. A reader that has stopped (a paused pipe, a terminal
// held by Ctrl-S) keeps this task from receiving, so the packets it loses meanwhile are told
// while it waits, once a second, as any output tells them when it next receives.
template <class OnLag>
asio::awaitable<Written> write_waiting(std::FILE* out, const std::string& lines,
                                       platform::fs::WriteProgress& progress, Receiver& receiver,
                                       const platform::runtime::BlockingExecutor& blocking,
                                       const OnLag& on_lag) {
  using asio::experimental::as_tuple;
  using asio::experimental::deferred;
  const auto executor = co_await asio::this_coro::executor;
  auto writing = platform::runtime::spawn(
      executor, platform::runtime::spawn_blocking(blocking, [out, &lines, &progress] {
        return platform::fs::write_stream_counted(out, lines, progress);
      }));
  for (;;) {
    asio::steady_timer look(executor, kLagLook);
    auto selecting = platform::runtime::select(writing.async_join(deferred),
                                               look.async_wait(as_tuple(deferred)));
    auto selected = co_await std::move(selecting);
    auto& written = std::get<0>(selected.results);
    if (!platform::runtime::is_cancelled(written)) {
      // A job the pool abandoned: the runtime is going down.
      if (!written) {
        co_return platform::unexpected(std::make_error_code(std::errc::operation_canceled));
      }
      co_return std::move(*written);
    }
    if (const auto lost = receiver.skip_lost()) on_lag(lost);
  }
}

// How long the documents for a regular file wait for company before they go to the pool.
// A file's reader never waits on this output, so a moment's delay costs it nothing, while a
// hand-off to the pool and back costs about three thread wake-ups (the window's end, the
// pool's thread, the completion): at 100 frames a second, a window of 100 ms still cost a
// third of a wake-up per frame, and one of 250 ms costs an eighth.
constexpr auto kFileGather = std::chrono::milliseconds(250);

// A burst for a regular file. Larger than a pipe's, whose reader may stop: the write never
// waits for a reader, and each burst costs a hand-off to the pool and back whatever its size.
constexpr std::size_t kFileBurstBytes = 256 * 1024;

// Appends to `lines`, which holds `documents` documents, what comes within `kFileGather`,
// until about `kFileBurstBytes`; returns the number of documents appended. The task sleeps
// through the window and takes what is waiting once it passes, or once about a burst's worth
// waits, judged by the documents' size so far: a wake-up per burst rather than per packet,
// and the packets held meanwhile no more than a burst's. It is woken by half the data
// broadcast's ring at the latest, so that a flood (the frames a stalled link hands over at
// once) does not overrun the ring while the window lasts.
template <class OnLag>
asio::awaitable<std::size_t> gather_for_file(std::string& lines, std::size_t documents,
                                             Receiver& receiver, platform::json::Layout layout,
                                             const OnLag& on_lag) {
  using asio::experimental::deferred;
  if (lines.size() >= kFileBurstBytes) co_return 0;
  const std::size_t burst = (kFileBurstBytes - lines.size()) * documents / lines.size() + 1;
  asio::steady_timer window(co_await asio::this_coro::executor, kFileGather);
  auto selecting = platform::runtime::select(
      window.async_wait(deferred),
      receiver.async_recv_once_waiting(std::min(burst, receiver.capacity() / 2), deferred));
  auto selected = co_await std::move(selecting);
  std::size_t appended = 0;
  auto& received = std::get<1>(selected.results);
  if (!platform::runtime::is_cancelled(received)) {
    if (received) {
      lines += device::to_json(*received, layout);
      lines.push_back('\n');
      ++appended;
    } else if (received.error().kind == platform::runtime::RecvError::Kind::Lagged) {
      on_lag(received.error().skipped);
    }
  }
  // After a close, what is left comes first; the caller's next receive sees the close.
  co_return appended + append_waiting(lines, receiver, layout, on_lag, kFileBurstBytes);
}

}  // namespace

asio::awaitable<platform::Expected<void, std::string>> stdout_handler(
    platform::runtime::broadcast::Receiver<device::DataPacket> receiver, bool pretty,
    std::optional<platform::line_editor::Printer> printer,
    platform::runtime::BlockingExecutor blocking, std::FILE* out,
    std::shared_ptr<platform::fs::WriteProgress> progress, std::shared_ptr<StdoutFailure> failure) {
  if (!progress) progress = std::make_shared<platform::fs::WriteProgress>();
  if (!failure) failure = std::make_shared<StdoutFailure>();
  const auto layout = pretty ? platform::json::Layout::Pretty : platform::json::Layout::Compact;
  auto on_lag = [](std::uint64_t n) {
    platform::log::warn(kLogTarget, "stdout output lagged, dropped {} packets", n);
  };
  // A descriptor's kind never changes, so it is looked at once rather than for every burst.
  const bool to_file = is_regular_file(out);
  // Documents a terminal that had stopped reading did not take, told once it takes again.
  std::uint64_t not_taken = 0;
  std::string lines;
  while (auto packet = co_await platform::runtime::recv_past_lags(receiver, on_lag)) {
    if (printer) {
      const std::string document = device::to_json(*packet, layout);
      progress->pending.store(1);
      auto printing = platform::runtime::spawn_blocking(
          blocking, [&printer, &document] { return printer->print(document); });
      auto printed = co_await std::move(printing);
      progress->pending.store(0);
      if (!printed && printed.error() == std::errc::resource_unavailable_try_again) {
        ++not_taken;
        continue;
      }
      if (!printed) {
        platform::log::warn(kLogTarget, "stdout printer failed: {}", printed.error().message());
        break;
      }
      progress->taken.fetch_add(document.size());
      if (not_taken > 0) on_lag(std::exchange(not_taken, 0));
      continue;
    }
    const std::size_t taken = take_burst(lines, *packet, receiver, layout, on_lag,
                                         to_file ? kFileBurstBytes : kBurstBytes);
    progress->pending.store(taken);
    if (to_file) {
      auto gathering = gather_for_file(lines, taken, receiver, layout, on_lag);
      progress->pending.fetch_add(co_await std::move(gathering));
    }
    // A reply's write failed first: said there.
    if (failure->failed()) break;
    Written written;
    if (to_file) {
      auto writing = platform::runtime::spawn_blocking(blocking, [out, &lines, &progress] {
        return platform::fs::write_stream_counted(out, lines, *progress);
      });
      written = co_await std::move(writing);
    } else {
      auto writing = write_waiting(out, lines, *progress, receiver, blocking, on_lag);
      written = co_await std::move(writing);
    }
    progress->pending.store(0);
    if (!written) {
      // Said at error level, but a broken pipe or a reset: the reader has gone, and what it
      // would have read goes nowhere else either.
      if (!failure->record(written.error(), kLogTarget)) {
        platform::log::warn(kLogTarget, "stdout write failed: {}", written.error().message());
      }
      break;
    }
  }
  if (not_taken > 0) on_lag(not_taken);
  co_return platform::Expected<void, std::string>();
}

}  // namespace orvane::standard
