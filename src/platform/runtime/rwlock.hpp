// Asynchronous read-write lock around a value: many readers or one writer at a time.
//
// Lockers are served in arrival order: a writer waits for the readers before it, and readers
// that arrive after a waiting writer wait behind it, so neither side starves. Guards unlock
// when they go; a read guard gives const access only. A lock operation cancelled before it
// got the lock yields an empty guard; one that already got it delivers the guard regardless.
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "platform/runtime/detail/waiters.hpp"

namespace platform::runtime {

template <class T>
class RwLock;

namespace detail {

template <class T>
class RwLockShared final : public WaitOwner, public std::enable_shared_from_this<RwLockShared<T>> {
 public:
  template <class... Args>
  explicit RwLockShared(Args&&... args) : value(std::forward<Args>(args)...) {}

  // A cancelled writer at the front may have held back readers behind it.
  void waiter_left(WaitQueue& queue) override { queue.complete_front(); }

  std::size_t readers = 0;
  bool writer = false;
  WaitQueue waiters;
  T value;
};

// Shared by both guards: releases one hold of the lock.
template <class T, bool Write>
class RwLockGuard {
 public:
  RwLockGuard() = default;  // holds nothing
  RwLockGuard(RwLockGuard&& other) noexcept : shared_(std::move(other.shared_)) {}
  RwLockGuard& operator=(RwLockGuard&& other) noexcept {
    if (this != &other) {
      unlock();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  RwLockGuard(const RwLockGuard&) = delete;
  RwLockGuard& operator=(const RwLockGuard&) = delete;
  ~RwLockGuard() { unlock(); }

  // False for an empty guard: a try that failed or a lock that was cancelled.
  explicit operator bool() const noexcept { return shared_ != nullptr; }
  auto& operator*() const noexcept { return value(); }
  auto* operator->() const noexcept { return &value(); }

  void unlock() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      if constexpr (Write) {
        shared_->writer = false;
      } else {
        --shared_->readers;
      }
      shared_->waiters.complete_front();
    }
    shared_.reset();
  }

 private:
  friend class RwLock<T>;
  explicit RwLockGuard(std::shared_ptr<RwLockShared<T>> shared) : shared_(std::move(shared)) {}

  auto& value() const noexcept {
    if constexpr (Write) {
      return shared_->value;
    } else {
      return std::as_const(shared_->value);
    }
  }

  std::shared_ptr<RwLockShared<T>> shared_;
};

}  // namespace detail

template <class T>
using ReadGuard = detail::RwLockGuard<T, false>;
template <class T>
using WriteGuard = detail::RwLockGuard<T, true>;

template <class T = std::monostate>
class RwLock {
 public:
  using Read = ReadGuard<T>;
  using Write = WriteGuard<T>;

  RwLock() : shared_(std::make_shared<detail::RwLockShared<T>>()) {}
  explicit RwLock(T value) : shared_(std::make_shared<detail::RwLockShared<T>>(std::move(value))) {}
  RwLock(RwLock&&) noexcept = default;
  RwLock& operator=(RwLock&&) noexcept = default;
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  // Complete with void(Read) / void(Write); an empty guard when cancelled before the turn.
  template <class Token>
  auto async_read(Token&& token) {
    return async_acquire<false>(std::forward<Token>(token));
  }
  template <class Token>
  auto async_write(Token&& token) {
    return async_acquire<true>(std::forward<Token>(token));
  }
  asio::awaitable<Read> read() { return async_read(asio::use_awaitable); }
  asio::awaitable<Write> write() { return async_write(asio::use_awaitable); }

  // For a plain thread.
  Read blocking_read() { return blocking_acquire<false>(); }
  Write blocking_write() { return blocking_acquire<true>(); }

  // Never wait: an empty guard when the lock is not free for this kind of holder or others
  // are waiting for it.
  Read try_read() { return try_acquire<false>(); }
  Write try_write() { return try_acquire<true>(); }

 private:
  template <bool W>
  using Guard = detail::RwLockGuard<T, W>;

  template <bool W>
  static Guard<W> cancelled() {
    return Guard<W>();
  }

  // Under the mutex. A newcomer (`first`) also yields to lockers already waiting.
  template <bool W>
  static std::optional<Guard<W>> acquire(detail::RwLockShared<T>& state, bool first) {
    if (first && !state.waiters.empty()) return std::nullopt;
    if (state.writer || (W && state.readers > 0)) return std::nullopt;
    if constexpr (W) {
      state.writer = true;
    } else {
      ++state.readers;
    }
    return Guard<W>(state.shared_from_this());
  }

  template <bool W, class Token>
  auto async_acquire(Token&& token) {
    return asio::async_initiate<Token, void(Guard<W>)>(
        [](auto handler, std::shared_ptr<detail::RwLockShared<T>> shared) {
          auto first = [state = shared.get()] { return acquire<W>(*state, true); };
          auto turn = [state = shared.get()] { return acquire<W>(*state, false); };
          detail::start_wait<Guard<W>>(std::move(handler), shared, shared->waiters, first, turn,
                                       &cancelled<W>, detail::NoHook{});
        },
        token, shared_);
  }

  template <bool W>
  Guard<W> blocking_acquire() {
    auto first = [state = shared_.get()] { return acquire<W>(*state, true); };
    auto turn = [state = shared_.get()] { return acquire<W>(*state, false); };
    return detail::blocking_wait<Guard<W>>(*shared_, shared_->waiters, first, turn, &cancelled<W>,
                                           detail::NoHook{});
  }

  template <bool W>
  Guard<W> try_acquire() {
    std::lock_guard lock(shared_->mutex);
    if (auto guard = acquire<W>(*shared_, true)) return std::move(*guard);
    return Guard<W>();
  }

  std::shared_ptr<detail::RwLockShared<T>> shared_;
};

}  // namespace platform::runtime
