// Broadcast channel: every message sent reaches every receiver that existed when it was sent.
//
// The receivers share one ring of `capacity` messages. A send never waits: when the ring is
// full it overwrites the oldest message. A receiver that fell behind by more than the
// capacity is told once how many messages it lost (`RecvError::lagged(n)`) and then goes on
// from the oldest message still held. A receiver sees the channel closed only after every
// sender is gone and it has read what was left. A new receiver (`subscribe`, `resubscribe`)
// sees only messages sent after its creation. A stored message is destroyed as soon as every
// receiver that has to read it has read it or gone away, so a message that owns a resource
// (for instance a one-shot reply sender) releases it without waiting to be overwritten.
//
// Each receiver gets its own copy of a message (the last reader takes the stored one), so T
// must be copyable. Senders and receivers may be used from any thread; one receiver is used
// by one task or thread at a time. Receives come in three forms: `recv()` to `co_await`,
// `async_recv(token)` for any Asio completion token (`asio::experimental::deferred` for a
// select), and `blocking_recv()` for a plain thread (never on a thread that runs the
// channel's other tasks).
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/result/expected.hpp"
#include "platform/runtime/detail/receiver.hpp"
#include "platform/runtime/detail/sender.hpp"
#include "platform/runtime/detail/waiters.hpp"
#include "platform/runtime/errors.hpp"

namespace platform::runtime::broadcast {

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity);

namespace detail {

using runtime::detail::WaiterBase;

struct Cursor {
  std::uint64_t next = 0;            // position of the next message this receiver reads
  std::weak_ptr<WaiterBase> waiter;  // its pending receive, if any
};

template <class T>
class Shared final : public runtime::detail::WaitOwner {
 public:
  using Result = platform::Expected<T, RecvError>;

  explicit Shared(std::size_t capacity) : slots(std::max<std::size_t>(capacity, 1)) {}

  struct Slot {
    std::optional<T> value;
    std::size_t unread = 0;  // receivers that still have to read it
  };

  // Positions count every message ever sent; the ring holds [oldest(), tail).
  std::uint64_t oldest() const { return tail > slots.size() ? tail - slots.size() : 0; }

#if defined(__GNUC__) && !defined(__clang__)
  // g++ 12: see "Moved results warning" in docs/conventions.md.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  // Under the mutex: the receiver's next outcome, or nothing when it has to wait.
  std::optional<Result> take(Cursor& cursor) {
    if (cursor.next < tail) {
      const std::uint64_t first = oldest();
      if (cursor.next < first) {
        const std::uint64_t lost = first - cursor.next;
        cursor.next = first;
        return Result(platform::unexpected(RecvError::lagged(lost)));
      }
      Slot& slot = slots[cursor.next % slots.size()];
      ++cursor.next;
      assert(slot.value.has_value() && slot.unread > 0);
      if (--slot.unread == 0) {
        Result last(std::move(*slot.value));
        slot.value.reset();
        return last;
      }
      return Result(T(*slot.value));
    }
    if (senders == 0) return Result(platform::unexpected(RecvError::closed()));
    return std::nullopt;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  // Under the mutex: as `take`, but only once `count` messages wait for the receiver, or it
  // has lost some, or the channel is closed.
  std::optional<Result> take_once_waiting(Cursor& cursor, std::size_t count) {
    if (tail - cursor.next < count && senders != 0) return std::nullopt;
    return take(cursor);
  }

  // Under the mutex. A receiver that goes away gives up its share of every message it had
  // not read; the messages nobody else needs move to `released`, to be destroyed unlocked.
  void leave(Cursor& cursor, std::vector<T>& released) {
    if (auto waiter = cursor.waiter.lock(); waiter && waiter->queued()) {
      auto reference = waiters.remove(*waiter);
      waiter->complete_cancelled();
    }
    for (std::uint64_t p = std::max(cursor.next, oldest()); p < tail; ++p) {
      Slot& slot = slots[p % slots.size()];
      if (--slot.unread == 0) {
        released.push_back(std::move(*slot.value));
        slot.value.reset();
      }
    }
    --receivers;
  }

  std::vector<Slot> slots;
  std::uint64_t tail = 0;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  runtime::detail::WaitQueue waiters;
};

}  // namespace detail

// Receives the next message, `lagged(n)` when it fell behind, `closed` once every sender is
// gone and it has read what was left, `cancelled` for an asynchronous receive given up before
// it took anything, and (from `try_recv`) `empty` when there is nothing to read yet.
template <class T>
class Receiver : public runtime::detail::ReceiverBase<Receiver<T>, detail::Shared<T>,
                                                      std::unique_ptr<detail::Cursor>> {
  // The cursor stays put while a pending receive uses it, whatever becomes of the receiver.
  using Base = runtime::detail::ReceiverBase<Receiver<T>, detail::Shared<T>,
                                             std::unique_ptr<detail::Cursor>>;

 public:
  // A new receiver of the same channel that sees only messages sent from now on.
  Receiver resubscribe() const { return Receiver(this->shared_); }

  // As `async_recv`, but completes only once `count` messages wait for this receiver (at
  // most the capacity; or once it has lost some, or the channel is closed), with the first
  // of them; the others stay for `try_recv`. A task that gathers messages for a while sleeps
  // through them this way, and is still woken before the ring overwrites them.
  template <class Token>
  auto async_recv_once_waiting(std::size_t count, Token&& token) {
    count = std::clamp<std::size_t>(count, 1, this->shared_->slots.size());
    return this->async_recv_polled([state = this->shared_.get(), cursor = this->local_.get(),
                                    count] { return state->take_once_waiting(*cursor, count); },
                                   std::forward<Token>(token));
  }

  // How many messages the ring holds.
  std::size_t capacity() const { return this->shared_->slots.size(); }

  // The position of the next message this receiver reads: the message it read last was
  // `position() - 1`. Positions count every message ever sent on the channel.
  std::uint64_t position() const {
    std::lock_guard lock(this->shared_->mutex);
    return this->local_->next;
  }

  // Moves past the messages this receiver has lost so far and returns how many (0 when it
  // has lost none): what the next receive would tell as `lagged(n)`, for a receiver that is
  // kept from receiving (its task waits on a write) and whose loss should be told meanwhile.
  // Not while a receive of this receiver is pending.
  std::uint64_t skip_lost() {
    std::lock_guard lock(this->shared_->mutex);
    const std::uint64_t first = this->shared_->oldest();
    if (this->local_->next >= first) return 0;
    return first - std::exchange(this->local_->next, first);
  }

 private:
  friend Base;
  friend class Sender<T>;
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);

  explicit Receiver(std::shared_ptr<detail::Shared<T>> shared)
      : Base(std::move(shared), std::make_unique<detail::Cursor>()) {
    std::lock_guard lock(this->shared_->mutex);
    this->local_->next = this->shared_->tail;
    ++this->shared_->receivers;
  }

  auto poller() const {
    return
        [state = this->shared_.get(), cursor = this->local_.get()] { return state->take(*cursor); };
  }
  auto on_queued() const {
    return [cursor = this->local_.get()](std::weak_ptr<detail::WaiterBase> w) {
      cursor->waiter = std::move(w);
    };
  }

  static std::vector<T> release(detail::Shared<T>& shared,
                                std::unique_ptr<detail::Cursor>& cursor) {
    std::vector<T> released;
    shared.leave(*cursor, released);
    return released;
  }
};

template <class T>
class Sender {
 public:
  // Stores the message for every current receiver and returns how many there are; fails,
  // handing the value back, when there is none. Never waits for a receiver.
  platform::Expected<std::size_t, SendError<T>> send(T value) const {
    std::optional<T> overwritten;  // destroyed after the mutex is released
    std::lock_guard lock(shared_->mutex);
    detail::Shared<T>& s = *shared_;
    if (s.receivers == 0) return platform::unexpected(SendError<T>{std::move(value)});
    auto& slot = s.slots[s.tail % s.slots.size()];
    if (slot.value) overwritten.emplace(std::move(*slot.value));
    slot.value.emplace(std::move(value));
    slot.unread = s.receivers;
    ++s.tail;
    s.waiters.complete_ready();
    return s.receivers;
  }

  // A new receiver that sees only messages sent from now on.
  Receiver<T> subscribe() const { return Receiver<T>(shared_.get()); }

  // The position the next message sent will have (see `Receiver::position`).
  std::uint64_t position() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->tail;
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->receivers;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);
  explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  // Counts this sender; the last one to go closes the channel.
  runtime::detail::SenderRef<detail::Shared<T>> shared_;
};

// A channel holding up to `capacity` messages (at least 1), with one sender and one receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto shared = std::make_shared<detail::Shared<T>>(capacity);
  Sender<T> sender(shared);
  Receiver<T> receiver(std::move(shared));
  return {std::move(sender), std::move(receiver)};
}

}  // namespace platform::runtime::broadcast
