// One-shot channel: carries at most one value from its sender to its receiver.
//
// A sender that goes away without sending closes the channel: the receiver gets `closed`
// ("no reply") rather than waiting for ever. Once the value is taken the channel is closed.
// Sending after the receiver has gone fails and hands the value back. Both ends may be used
// from any thread; the receiver waits by `recv()` (`co_await`), `async_recv(token)` or
// `blocking_recv()` on a plain thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/result/expected.hpp"
#include "platform/runtime/detail/receiver.hpp"
#include "platform/runtime/detail/waiters.hpp"
#include "platform/runtime/errors.hpp"

namespace platform::runtime::oneshot {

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
  std::optional<Result> take() {
    if (value) {
      Result sent(std::move(*value));
      value.reset();
      return sent;
    }
    if (!sender_alive) return Result(platform::unexpected(RecvError::closed()));
    return std::nullopt;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  runtime::detail::WaitQueue waiters;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // Delivers the value and spends the sender; fails, handing the value back, when the
  // receiver is gone or the sender was already spent.
  platform::Expected<void, SendError<T>> send(T value) {
    if (!shared_) return platform::unexpected(SendError<T>{std::move(value)});
    auto shared = std::move(shared_);  // spent from here on, whatever happens
    std::lock_guard lock(shared->mutex);
    shared->sender_alive = false;
    if (!shared->receiver_alive) return platform::unexpected(SendError<T>{std::move(value)});
    shared->value.emplace(std::move(value));
    shared->waiters.complete_ready();
    return {};
  }

  // True once the receiver is gone (or this sender is spent).
  bool is_closed() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return !shared_->receiver_alive;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();
  explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  void close() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->sender_alive = false;
      shared_->waiters.complete_ready();
    }
    shared_.reset();
  }

  std::shared_ptr<detail::Shared<T>> shared_;
};

// Receives the value, `closed` when the sender went away without sending (or the value was
// already taken), `cancelled` for an asynchronous receive given up before it took anything,
// and (from `try_recv`) `empty` while the sender may still send.
template <class T>
class Receiver : public runtime::detail::ReceiverBase<Receiver<T>, detail::Shared<T>> {
 private:
  using Base = runtime::detail::ReceiverBase<Receiver<T>, detail::Shared<T>>;
  friend Base;
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();

  explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : Base(std::move(shared)) {}

  static std::optional<T> release(detail::Shared<T>& shared, runtime::detail::NoLocal&) {
    std::optional<T> unread;
    shared.receiver_alive = false;
    shared.waiters.cancel_all();
    unread.swap(shared.value);
    return unread;
  }
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto shared = std::make_shared<detail::Shared<T>>();
  Sender<T> sender(shared);
  Receiver<T> receiver(std::move(shared));
  return {std::move(sender), std::move(receiver)};
}

}  // namespace platform::runtime::oneshot
