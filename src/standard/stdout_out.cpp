#include "standard/stdout_out.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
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

// Whether writing `bytes` to `out` now returns without waiting for a reader: always for a
// regular file, for a pipe when it has room for them. Such a write costs less on the worker
// than the two thread hand-offs of sending it to the blocking pool and back.
bool writes_at_once(std::FILE* out, std::size_t bytes) {
  const int fd = ::fileno(out);
  struct stat about {};
  if (fd < 0 || ::fstat(fd, &about) != 0) return false;
  if (S_ISREG(about.st_mode)) return true;
  if (!S_ISFIFO(about.st_mode)) return false;
  const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  int queued = 0;
  if (capacity < 0 || ::ioctl(fd, FIONREAD, &queued) != 0) return false;
  return static_cast<std::size_t>(capacity - queued) >= bytes;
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
    if (writes_at_once(out, lines.size())) {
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
