// Standard output as its writers share it (the stdout output's documents and the prompt's
// replies). Once a write there fails for any reason but its reader's going away (a full disk,
// a file-size limit, an I/O error), what followed would land after a cut document, and the
// user, recording to a file, would learn of the loss only by reading it: the failure is said
// once, nothing more is written there, and the run does not end in success.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace orvane::standard {

class StdoutFailure {
 public:
  // After a write to standard output failed with `error`. A broken pipe or a reset (the
  // reader has gone) is left to the writer: false. Any other error is standard output's
  // failure: true; the first is logged at error level, with `target`, as "stdout write failed:
  // {cause}; nothing more goes to standard output".
  bool record(std::error_code error, std::string_view target);

  // Whether standard output has failed: nothing more is to be written there.
  bool failed() const { return failed_.load(std::memory_order_acquire); }

  // What made it fail, the first failure's error; none while it has not failed.
  std::optional<std::error_code> cause() const {
    if (!failed()) return std::nullopt;
    return cause_;
  }

  // A reply that was not written because standard output had failed.
  void count_unwritten_reply() { unwritten_replies_.fetch_add(1, std::memory_order_relaxed); }

  // The replies not written because standard output had failed.
  std::uint64_t unwritten_replies() const {
    return unwritten_replies_.load(std::memory_order_relaxed);
  }

 private:
  std::atomic<bool> claimed_{false};  // the first failure is being recorded
  std::error_code cause_;             // written once, before `failed_` is set
  std::atomic<bool> failed_{false};
  std::atomic<std::uint64_t> unwritten_replies_{0};
};

}  // namespace orvane::standard
