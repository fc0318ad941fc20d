// Asynchronous mutex around a value: a task waits for it without holding up its thread.
//
// Lockers are served in arrival order: an unlock hands the mutex straight to the first
// waiter, so nobody is overtaken. The guard is the only way to the value and unlocks when
// it goes. A lock operation cancelled before it got the mutex yields an empty guard; one
// that already got it delivers the guard regardless, and dropping that guard unlocks.
//
//   auto guard = co_await mutex.lock();        // in a coroutine
//   auto guard = mutex.blocking_lock();        // on a plain thread
//   if (auto guard = mutex.try_lock()) { ... } // never waits
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "platform/runtime/detail/waiters.hpp"

namespace platform::runtime {

template <class T>
class Mutex;

namespace detail {

template <class T>
class MutexShared final : public WaitOwner, public std::enable_shared_from_this<MutexShared<T>> {
 public:
  template <class... Args>
  explicit MutexShared(Args&&... args) : value(std::forward<Args>(args)...) {}

  bool locked = false;
  WaitQueue waiters;
  T value;
};

}  // namespace detail

template <class T>
class MutexGuard {
 public:
  MutexGuard() = default;  // holds nothing
  MutexGuard(MutexGuard&& other) noexcept : shared_(std::move(other.shared_)) {}
  MutexGuard& operator=(MutexGuard&& other) noexcept {
    if (this != &other) {
      unlock();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  ~MutexGuard() { unlock(); }

  // False for an empty guard: a try_lock that failed or a lock that was cancelled.
  explicit operator bool() const noexcept { return shared_ != nullptr; }
  T& operator*() const noexcept { return shared_->value; }
  T* operator->() const noexcept { return &shared_->value; }

  // Unlocks now rather than when the guard goes.
  void unlock() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->locked = false;
      shared_->waiters.complete_front();
    }
    shared_.reset();
  }

 private:
  friend class Mutex<T>;
  explicit MutexGuard(std::shared_ptr<detail::MutexShared<T>> shared)
      : shared_(std::move(shared)) {}

  std::shared_ptr<detail::MutexShared<T>> shared_;
};

template <class T = std::monostate>
class Mutex {
 public:
  using Guard = MutexGuard<T>;

  Mutex() : shared_(std::make_shared<detail::MutexShared<T>>()) {}
  explicit Mutex(T value) : shared_(std::make_shared<detail::MutexShared<T>>(std::move(value))) {}
  Mutex(Mutex&&) noexcept = default;
  Mutex& operator=(Mutex&&) noexcept = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Completes with void(Guard) once this locker's turn has come; an empty guard when it was
  // cancelled before that.
  template <class Token>
  auto async_lock(Token&& token) {
    return asio::async_initiate<Token, void(Guard)>(
        [](auto handler, std::shared_ptr<detail::MutexShared<T>> shared) {
          auto first = [state = shared.get()] { return acquire(*state, true); };
          auto turn = [state = shared.get()] { return acquire(*state, false); };
          detail::start_wait<Guard>(std::move(handler), shared, shared->waiters, first, turn,
                                    &cancelled, detail::NoHook{});
        },
        token, shared_);
  }
  asio::awaitable<Guard> lock() { return async_lock(asio::use_awaitable); }

  // For a plain thread.
  Guard blocking_lock() {
    auto first = [state = shared_.get()] { return acquire(*state, true); };
    auto turn = [state = shared_.get()] { return acquire(*state, false); };
    return detail::blocking_wait<Guard>(*shared_, shared_->waiters, first, turn, &cancelled,
                                        detail::NoHook{});
  }

  // Never waits: an empty guard when the mutex is held or others are waiting for it.
  Guard try_lock() {
    std::lock_guard lock(shared_->mutex);
    if (auto guard = acquire(*shared_, true)) return std::move(*guard);
    return Guard();
  }

 private:
  static Guard cancelled() { return Guard(); }

  // Under the mutex. A newcomer (`first`) also yields to lockers already waiting.
  static std::optional<Guard> acquire(detail::MutexShared<T>& state, bool first) {
    if (state.locked || (first && !state.waiters.empty())) return std::nullopt;
    state.locked = true;
    // The waiter holds the state alive, and so does the caller of try/blocking_lock.
    return Guard(state.shared_from_this());
  }

  std::shared_ptr<detail::MutexShared<T>> shared_;
};

}  // namespace platform::runtime
