// Owned file descriptors, for the editor's own use.
#pragma once

#include <system_error>
#include <utility>

#include "platform/result/expected.hpp"

namespace platform::line_editor::detail {

// Closes the descriptor it holds when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The calling thread's errno as an error code.
std::error_code last_error();

// A close-on-exec duplicate of `fd`.
Expected<UniqueFd, std::error_code> duplicate(int fd);

}  // namespace platform::line_editor::detail
