// Unbounded multi-producer, single-consumer queue.
//
// Sends never wait. The receiver gets the messages in the order they were sent (per sender,
// and in the order the sends took place across senders), then `closed` once the last sender
// is gone and the queue is drained. When the receiver goes away, messages still queued are
// destroyed and later sends fail, handing the value back.
//
// Senders are copyable and may be used from any thread; the receiver is used by one task or
// thread at a time: `recv()` to `co_await`, `async_recv(token)` for any Asio completion token
// (`asio::experimental::deferred` for a select), `blocking_recv()` for a plain thread.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/result/expected.hpp"
#include "platform/runtime/detail/receiver.hpp"
#include "platform/runtime/detail/sender.hpp"
#include "platform/runtime/detail/waiters.hpp"
#include "platform/runtime/errors.hpp"

namespace platform::runtime::mpsc {

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

namespace detail {

template <class T>
class Shared final : public runtime::detail::WaitOwner {
 public:
  using Result = platform::Expected<T, RecvError>;

#if defined(__GNUC__) && !defined(__clang__)
  // g++ 12: see "Moved results warning" in docs/conventions.md.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  // Under the mutex: the next outcome, or nothing when the receiver has to wait.
  std::optional<Result> take() {
    if (!queue.empty()) {
      Result next(std::move(queue.front()));
      queue.pop_front();
      return next;
    }
    if (senders == 0) return Result(platform::unexpected(RecvError::closed()));
    return std::nullopt;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  runtime::detail::WaitQueue waiters;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  // Queues the message; fails, handing the value back, once the receiver is gone.
  platform::Expected<void, SendError<T>> send(T value) const {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->receiver_alive) return platform::unexpected(SendError<T>{std::move(value)});
    shared_->queue.push_back(std::move(value));
    shared_->waiters.complete_ready();
    return {};
  }

  // True once the receiver is gone.
  bool is_closed() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->receiver_alive;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();
  explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  // Counts this sender; the last one to go closes the channel.
  runtime::detail::SenderRef<detail::Shared<T>> shared_;
};

// Receives the next message, `closed` once every sender is gone and the queue is drained,
// `cancelled` for an asynchronous receive given up before it took anything, and (from
// `try_recv`) `empty` when nothing is queued and a sender remains.
template <class T>
class Receiver : public runtime::detail::ReceiverBase<Receiver<T>, detail::Shared<T>> {
 private:
  using Base = runtime::detail::ReceiverBase<Receiver<T>, detail::Shared<T>>;
  friend Base;
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();

  explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : Base(std::move(shared)) {}

  static std::deque<T> release(detail::Shared<T>& shared, runtime::detail::NoLocal&) {
    std::deque<T> dropped;
    shared.receiver_alive = false;
    shared.waiters.cancel_all();
    dropped.swap(shared.queue);
    return dropped;
  }
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto shared = std::make_shared<detail::Shared<T>>();
  Sender<T> sender(shared);
  Receiver<T> receiver(std::move(shared));
  return {std::move(sender), std::move(receiver)};
}

}  // namespace platform::runtime::mpsc
