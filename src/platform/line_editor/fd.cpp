#include "platform/line_editor/fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform::line_editor::detail {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::error_code last_error() { return {errno, std::system_category()}; }

Expected<UniqueFd, std::error_code> duplicate(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return unexpected(last_error());
  return UniqueFd(copy);
}

Expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd out{fd, POLLOUT, 0};
      if (::poll(&out, 1, -1) < 0 && errno != EINTR) return unexpected(last_error());
      continue;
    }
    return unexpected(last_error());
  }
  return {};
}

}  // namespace platform::line_editor::detail
