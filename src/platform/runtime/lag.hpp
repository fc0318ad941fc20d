// Loops over a broadcast that go on past a lag: a receiver that fell behind loses the oldest
// messages, the loop's owner reports it in its own words and the loop takes the next message.
//
// A loop with one source:
//
//   auto on_lag = [](std::uint64_t skipped) { warn("fell behind, skipped {}", skipped); };
//   while (auto message = co_await recv_past_lags(rx, on_lag)) handle(*message);
//   // closed: every sender is gone and what was left has been read
//
// A select loop sorts each branch's outcome with `step_past_lag`.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/result/expected.hpp"
#include "platform/runtime/broadcast.hpp"
#include "platform/runtime/errors.hpp"

namespace platform::runtime {

enum class Step {
  Handle,  // a message to handle
  Again,   // nothing to handle: receive again (a lag, told to the owner; a cancelled branch;
           // nothing there yet for `try_recv`)
  End,     // the channel is closed
};

// `on_lag(skipped)` is called for a lag.
template <class T, class OnLag>
Step step_past_lag(const platform::Expected<T, RecvError>& outcome, OnLag&& on_lag) {
  if (outcome) return Step::Handle;
  switch (outcome.error().kind) {
    case RecvError::Kind::Lagged:
      on_lag(outcome.error().skipped);
      return Step::Again;
    case RecvError::Kind::Cancelled:
    case RecvError::Kind::Empty:
      return Step::Again;
    case RecvError::Kind::Closed:
      break;
  }
  return Step::End;
}

// The next message, past any lag (told to `on_lag`); nothing once the channel is closed.
template <class T, class OnLag>
asio::awaitable<std::optional<T>> recv_past_lags(broadcast::Receiver<T>& rx, OnLag on_lag) {
  for (;;) {
    auto outcome = co_await rx.recv();
    switch (step_past_lag(outcome, on_lag)) {
      case Step::Handle:
        co_return std::optional<T>(std::move(*outcome));
      case Step::Again:
        continue;
      case Step::End:
        co_return std::nullopt;
    }
  }
}

// A message already waiting, past any lag (told to `on_lag`), without waiting; nothing when
// none is waiting or the channel is closed (the next `recv_past_lags` tells which). Lets a
// loop handle a burst in one turn instead of one trip through the executor per message.
template <class T, class OnLag>
std::optional<T> try_recv_past_lags(broadcast::Receiver<T>& rx, OnLag&& on_lag) {
  for (;;) {
    auto outcome = rx.try_recv();
    if (!outcome && outcome.error().kind == RecvError::Kind::Empty) return std::nullopt;
    switch (step_past_lag(outcome, on_lag)) {
      case Step::Handle:
        return std::optional<T>(std::move(*outcome));
      case Step::Again:
        continue;
      case Step::End:
        return std::nullopt;
    }
  }
}

}  // namespace platform::runtime
