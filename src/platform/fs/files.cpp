#include "platform/fs/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <utility>

namespace platform::fs {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

std::string error_text(std::error_code error) {
  // Errors of our own have no number for the user to look up.
  if (error.category() != std::system_category() && error.category() != std::generic_category()) {
    return error.message();
  }
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

platform::Expected<void, std::error_code> create_directories(const std::string& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const std::error_code first = last_error();
  if (first.value() != ENOENT) {
    // A directory that is already there, or another process that made it first, is fine.
    if (is_directory(path)) return {};
    return platform::unexpected(first);
  }
  const std::string parent = std::filesystem::path(path).parent_path().string();
  if (parent == path) return platform::unexpected(first);
  if (auto made = create_directories(parent); !made) return made;
  if (::mkdir(path.c_str(), 0777) == 0 || is_directory(path)) return {};
  return platform::unexpected(last_error());
}

platform::Expected<void, std::error_code> write_file(const std::string& path,
                                                     std::string_view contents) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return platform::unexpected(last_error());
  while (!contents.empty()) {
    const ssize_t n = ::write(file.get(), contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::unexpected(last_error());
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  // EINTR from close still releases the descriptor, and the data was already handed over.
  if (file.close() != 0 && errno != EINTR) return platform::unexpected(last_error());
  return {};
}

platform::Expected<void, std::error_code> write_stream(std::FILE* stream, std::string_view text) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  if (written && std::fflush(stream) == 0 && std::ferror(stream) == 0) return {};
  return platform::unexpected(errno != 0 ? last_error()
                                         : std::make_error_code(std::errc::io_error));
}

platform::Expected<void, std::error_code> write_stream_counted(std::FILE* stream,
                                                               std::string_view text,
                                                               WriteProgress& progress) {
  const StreamLock held(stream);
  while (!text.empty()) {
    const auto piece = text.substr(0, kCountedPiece);
    if (auto written = write_stream(stream, piece); !written) return written;
    progress.taken.fetch_add(piece.size(), std::memory_order_relaxed);
    text.remove_prefix(piece.size());
  }
  return {};
}

}  // namespace platform::fs
