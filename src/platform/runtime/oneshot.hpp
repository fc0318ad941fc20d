// One-shot channel: carries at most one value from its sender to its receiver.
//
// A sender that goes away without sending closes the channel: the receiver gets `closed`
// ("no reply") rather than waiting for ever. Once the value is taken the channel is closed.
// Sending after the receiver has gone fails and hands the value back. Both ends may be used
// from any thread; the receiver waits by `recv()` (`co_await`), `async_recv(token)` or
// `blocking_recv()` on a plain thread.
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/result/expected.hpp"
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
  // g++ 12 wrongly warns that a result whose message is smaller than RecvError is read
  // uninitialised when it is moved (its variant is copied whole).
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

template <class T>
class Receiver {
 public:
  using Result = platform::Expected<T, RecvError>;

  Receiver(Receiver&&) noexcept = default;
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

  // Completes with void(Result): the value, `closed` when the sender went away without
  // sending (or the value was already taken), or `cancelled`.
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

  Result blocking_recv() {
    auto take = [state = shared_.get()] { return state->take(); };
    return runtime::detail::blocking_wait<Result>(*shared_, shared_->waiters, take, take,
                                                  &cancelled, runtime::detail::NoHook{});
  }

  // Never waits: `empty` while the sender may still send.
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
    std::optional<T> unread;  // destroyed after the mutex is released
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      shared_->waiters.cancel_all();
      unread.swap(shared_->value);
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

}  // namespace platform::runtime::oneshot
