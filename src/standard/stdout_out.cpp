#include "standard/stdout_out.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/log/log.hpp"
#include "platform/runtime/lag.hpp"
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

}  // namespace

asio::awaitable<platform::Expected<void, std::string>> stdout_handler(
    platform::runtime::broadcast::Receiver<device::DataPacket> receiver, bool pretty,
    std::optional<platform::line_editor::Printer> printer,
    platform::runtime::BlockingExecutor blocking, std::FILE* out) {
  const auto layout = pretty ? platform::json::Layout::Pretty : platform::json::Layout::Compact;
  auto on_lag = [](std::uint64_t n) {
    platform::log::warn(kLogTarget, "stdout output lagged, dropped {} packets", n);
  };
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
    platform::Expected<void, std::string> written;
    if (writes_at_once(out)) {
      written = write_lines(out, lines);
    } else {
      auto writing = platform::runtime::spawn_blocking(
          blocking, [out, &lines] { return write_lines(out, lines); });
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
