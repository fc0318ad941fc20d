// The receiving end the channels have in common: it owns its share of the channel, gives it
// up when it goes away or is assigned over, and offers the receive forms (`recv()`,
// `async_recv(token)`, `blocking_recv()`, `try_recv()`).
//
// A channel's receiver derives from ReceiverBase<Receiver, Shared, Local> and supplies what
// differs between the channels:
//   auto poller() const        a callable, run under the shared mutex, that yields the next
//                              outcome (std::optional<Result>) or nothing when the receiver
//                              has to wait; it may outlive a move of the receiver, so it
//                              refers only to the shared state and to what `local_` points to
//                              (by default `Shared::take()`)
//   auto on_queued() const     a callable that learns a pending wait (by default nothing does)
//   static auto release(Shared&, Local&)
//                              under the shared mutex: gives the receiver up and returns what
//                              it no longer needs, destroyed once the mutex is released
// `Local` is what the receiver keeps of its own besides its share (nothing by default).
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/result/expected.hpp"
#include "platform/runtime/detail/waiters.hpp"
#include "platform/runtime/errors.hpp"

namespace platform::runtime::detail {

struct NoLocal {};

template <class Derived, class Shared, class Local = NoLocal>
class ReceiverBase {
 public:
  using Result = typename Shared::Result;

  ReceiverBase(ReceiverBase&&) noexcept = default;
  ReceiverBase& operator=(ReceiverBase&& other) noexcept {
    if (this != &other) {
      leave();
      shared_ = std::move(other.shared_);
      local_ = std::move(other.local_);
    }
    return *this;
  }
  ReceiverBase(const ReceiverBase&) = delete;
  ReceiverBase& operator=(const ReceiverBase&) = delete;
  ~ReceiverBase() { leave(); }

  // Completes with void(Result): the next outcome, or `cancelled` when the operation is
  // cancelled before it took anything. An outcome once taken is delivered even if
  // cancellation is requested afterwards.
  template <class Token>
  auto async_recv(Token&& token) {
    return async_recv_polled(derived().poller(), std::forward<Token>(token));
  }
  asio::awaitable<Result> recv() { return async_recv(asio::use_awaitable); }

  // For a plain thread: waits for the next outcome (never `cancelled`).
  Result blocking_recv() {
    auto poll = derived().poller();
    return blocking_wait<Result>(*shared_, shared_->waiters, poll, poll, &cancelled,
                                 derived().on_queued());
  }

  // Never waits: `empty` when there is nothing to take yet.
  Result try_recv() {
    std::lock_guard lock(shared_->mutex);
    if (auto outcome = derived().poller()()) return std::move(*outcome);
    return platform::unexpected(RecvError::empty());
  }

 protected:
  explicit ReceiverBase(std::shared_ptr<Shared> shared, Local local = {})
      : shared_(std::move(shared)), local_(std::move(local)) {}

  // For a receiver that keeps nothing of its own: the shared state's `take()`, no hook.
  auto poller() const {
    return [state = shared_.get()] { return state->take(); };
  }
  NoHook on_queued() const { return {}; }

  // `async_recv` with another poller, for a receive form of the channel's own.
  template <class Poll, class Token>
  auto async_recv_polled(Poll poll, Token&& token) {
    return asio::async_initiate<Token, void(Result)>(
        [](auto handler, std::shared_ptr<Shared> shared, auto poll, auto on_queued) {
          start_wait<Result>(std::move(handler), shared, shared->waiters, poll, poll, &cancelled,
                             std::move(on_queued));
        },
        token, shared_, std::move(poll), derived().on_queued());
  }

  std::shared_ptr<Shared> shared_;
  [[no_unique_address]] Local local_;

 private:
  const Derived& derived() const { return static_cast<const Derived&>(*this); }

  static Result cancelled() { return platform::unexpected(RecvError::cancelled()); }

  void leave() {
    if (!shared_) return;
    [[maybe_unused]] auto released = [this] {  // destroyed after the mutex is released
      std::lock_guard lock(shared_->mutex);
      return Derived::release(*shared_, local_);
    }();
    shared_.reset();
    local_ = Local{};
  }
};

}  // namespace platform::runtime::detail
