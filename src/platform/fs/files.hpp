// Small file-system operations with errors as values: creating a directory tree and
// writing a whole file, each reporting the operating system's error code on failure.
#pragma once

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/fs/progress.hpp"
#include "platform/result/expected.hpp"

namespace platform::fs {

// Closes the descriptor it holds when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result: a failed close can mean lost data.
  int close() { return ::close(std::exchange(fd_, -1)); }
  // Hands the descriptor over; it is no longer closed here.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Holds a stream's stdio lock, when there is a stream, for as long as it lives: what its
// holder writes, to that stream or to another that goes where it goes, lands between the
// stream's own writes of other threads.
class StreamLock {
 public:
  explicit StreamLock(std::FILE* stream) : stream_(stream) {
    if (stream_ != nullptr) ::flockfile(stream_);
  }
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;
  ~StreamLock() {
    if (stream_ != nullptr) ::funlockfile(stream_);
  }

 private:
  std::FILE* stream_;
};

// An operating-system error as command-line tools show it: the system's description,
// then its number, "Permission denied (os error 13)"; an error of another category, by its
// description alone ("not a regular file").
std::string error_text(std::error_code error);

// Creates the directory and every missing parent, each with permission bits 0777 before the
// umask. An existing directory is accepted; an existing file of another kind is an error
// (EEXIST). The empty path names the current directory and succeeds.
platform::Expected<void, std::error_code> create_directories(const std::string& path);

// Creates or truncates the file (permission bits 0666 before the umask) and writes
// `contents` to it in full.
platform::Expected<void, std::error_code> write_file(const std::string& path,
                                                     std::string_view contents);

// The most one write(2) carries. A blocking write to a pipe returns only once all it was
// given is taken, so a reader that takes a little at a time is seen to take it a piece at a
// time; a piece this size is also written whole, never mixed with another writer's bytes.
inline constexpr std::size_t kPieceBytes = PIPE_BUF;

// Told each count of bytes the descriptor took; false stops the write there.
using OnTaken = std::function<bool(std::size_t taken)>;

// Writes the whole of `text` to `fd`, in writes of at most `kPieceBytes`. A descriptor with no
// room yet (EAGAIN: its open file description was made non-blocking, maybe by another process
// that shares it) is waited for as a blocking one would be, and an interrupted write goes on:
// neither is a failure. A write stopped by `on_taken` gives ECANCELED.
platform::Expected<void, std::error_code> write_all(int fd, std::string_view text,
                                                    const OnTaken& on_taken = {});

// Writes `text` to the stream's descriptor whole (`write_all`), after what stdio holds for
// it. Nothing of the text waits in stdio's buffer, so a full or closed output is seen here
// rather than lost at exit; and stdio is not asked to write it, since stdio drops a buffer
// whose write found no room, its bytes lost unsaid. A stream that fails without saying why
// gives EIO; one without a descriptor, EBADF.
platform::Expected<void, std::error_code> write_stream(std::FILE* stream, std::string_view text,
                                                       const OnTaken& on_taken = {});

// The same under the stream's lock, so that nothing else written to the stream lands inside
// `text`, each piece counted in `progress.taken` once taken: a reader that takes a piece at a
// time is seen to move.
platform::Expected<void, std::error_code> write_stream_counted(std::FILE* stream,
                                                               std::string_view text,
                                                               WriteProgress& progress);

}  // namespace platform::fs
