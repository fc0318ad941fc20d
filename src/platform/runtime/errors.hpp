// Outcomes of the channels' receive and send operations other than a message.
#pragma once

#include <cstdint>
#include <string>

namespace platform::runtime {

struct RecvError {
  enum class Kind {
    Closed,     // every sender is gone and nothing is left to read
    Lagged,     // this receiver fell behind a broadcast; `skipped` messages are lost to it
    Empty,      // try_recv only: nothing to read yet
    Cancelled,  // an asynchronous receive was given up before it took anything
  };

  Kind kind = Kind::Closed;
  std::uint64_t skipped = 0;

  static constexpr RecvError closed() { return {Kind::Closed, 0}; }
  static constexpr RecvError lagged(std::uint64_t skipped) { return {Kind::Lagged, skipped}; }
  static constexpr RecvError empty() { return {Kind::Empty, 0}; }
  static constexpr RecvError cancelled() { return {Kind::Cancelled, 0}; }

  // "channel closed", "channel lagged by 3 messages", "channel empty", "receive cancelled".
  std::string message() const {
    switch (kind) {
      case Kind::Closed:
        return "channel closed";
      case Kind::Lagged:
        return "channel lagged by " + std::to_string(skipped) + " messages";
      case Kind::Empty:
        return "channel empty";
      case Kind::Cancelled:
        return "receive cancelled";
    }
    return "channel closed";
  }

  friend constexpr bool operator==(const RecvError&, const RecvError&) = default;
};

// A send that found nobody to receive; the value comes back unsent.
template <class T>
struct SendError {
  T value;
};

// True for the result of a receive that was cancelled before it took anything, the one
// result of a select branch that needs no handling.
template <class Result>
bool is_cancelled(const Result& result) {
  return !result.has_value() && result.error().kind == RecvError::Kind::Cancelled;
}

}  // namespace platform::runtime
