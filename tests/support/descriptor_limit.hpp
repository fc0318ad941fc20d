// Lowers a running process's soft limit of open descriptors so that exactly `spare` more
// can be opened, and puts the old limit back when it goes: a program at the end of its
// descriptors, as a busy machine or a low `ulimit -n` leaves it.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace test_support {

class DescriptorLimit {
 public:
  DescriptorLimit(pid_t pid, int spare) : pid_(pid) {
    if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &old_) != 0) return;
    std::set<rlim_t> open;
    std::error_code failed;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failed))
      open.insert(std::stoul(entry.path().filename().string()));
    if (failed) return;
    // A new descriptor takes the lowest free number below the limit: the limit goes just
    // above the `spare` lowest free numbers (descriptors above it stay open).
    rlim_t limit = 0;
    for (int free = 0;; ++limit) {
      if (open.contains(limit)) continue;
      if (free == spare) break;
      ++free;
    }
    const rlimit lowered{limit, old_.rlim_max};
    set_ = ::prlimit(pid, RLIMIT_NOFILE, &lowered, nullptr) == 0;
  }
  ~DescriptorLimit() { restore(); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  bool ok() const { return set_; }
  void restore() {
    if (set_) ::prlimit(pid_, RLIMIT_NOFILE, &old_, nullptr);
    set_ = false;
  }

 private:
  pid_t pid_;
  rlimit old_{};
  bool set_ = false;
};

}  // namespace test_support
