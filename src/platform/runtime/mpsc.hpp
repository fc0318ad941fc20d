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

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/result/expected.hpp"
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
  // g++ 12 wrongly warns that a result whose message is smaller than RecvError is read
  // uninitialised when it is moved (its variant is copied whole).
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
  Sender(const Sender& other) : shared_(other.shared_) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    if (--shared_->senders == 0) shared_->waiters.complete_ready();
  }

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
  explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }

  std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  using Result = platform::Expected<T, RecvError>;

  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      leave();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { leave(); }

  // Completes with void(Result): the next message, `closed`, or `cancelled` when the
  // operation is cancelled before it took anything. A message once taken is delivered even
  // if cancellation is requested afterwards.
  template <class Token>
  auto async_recv(Token&& token) {
    return asio::async_initiate<Token, void(Result)>(
        [](auto handler, std::shared_ptr<detail::Shared<T>> shared) {
          auto take = [state = shared.get()] { return state->take(); };
          runtime::detail::start_wait<Result>(std::move(handler), shared, shared->waiters, take,
                                              take, &cancelled, runtime::detail::NoHook{});
        },
        token, shared_);
  }
  asio::awaitable<Result> recv() { return async_recv(asio::use_awaitable); }

  // For a plain thread: waits for the next outcome (never `cancelled`).
  Result blocking_recv() {
    auto take = [state = shared_.get()] { return state->take(); };
    return runtime::detail::blocking_wait<Result>(*shared_, shared_->waiters, take, take,
                                                  &cancelled, runtime::detail::NoHook{});
  }

  // Never waits: `empty` when nothing is queued and a sender remains.
  Result try_recv() {
    std::lock_guard lock(shared_->mutex);
    if (auto outcome = shared_->take()) return std::move(*outcome);
    return platform::unexpected(RecvError::empty());
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();
  explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  static Result cancelled() { return platform::unexpected(RecvError::cancelled()); }

  void leave() {
    if (!shared_) return;
    std::deque<T> dropped;  // destroyed after the mutex is released
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      shared_->waiters.cancel_all();
      dropped.swap(shared_->queue);
    }
    shared_.reset();
  }

  std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto shared = std::make_shared<detail::Shared<T>>();
  Sender<T> sender(shared);
  Receiver<T> receiver(std::move(shared));
  return {std::move(sender), std::move(receiver)};
}

}  // namespace platform::runtime::mpsc
