// Value-less watch channel, used as a shutdown signal.
//
// The sender announces a change with `send()`; dropping the sender closes the channel,
// which is the signal receivers usually wait for. A receiver's `changed()` completes once
// there is a change it has not seen yet, or with `closed` once the sender is gone (a change
// sent before that is reported first). Receivers are copyable; a copy has seen what the
// original has seen. Both ends may be used from any thread.
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "platform/result/expected.hpp"
#include "platform/runtime/detail/waiters.hpp"
#include "platform/runtime/errors.hpp"

namespace platform::runtime::watch {

class Sender;
class Receiver;
std::pair<Sender, Receiver> channel();

namespace detail {

struct Cursor {
  std::uint64_t seen = 0;
  std::weak_ptr<runtime::detail::WaiterBase> waiter;
};

class Shared final : public runtime::detail::WaitOwner {
 public:
  using Result = platform::Expected<void, RecvError>;

  std::optional<Result> take(Cursor& cursor) {
    if (version > cursor.seen) {
      cursor.seen = version;
      return Result();
    }
    if (closed) return Result(platform::unexpected(RecvError::closed()));
    return std::nullopt;
  }

  std::uint64_t version = 0;
  bool closed = false;
  runtime::detail::WaitQueue waiters;
};

}  // namespace detail

class Sender {
 public:
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender();

  // Marks a change that every receiver will see once.
  void send();

 private:
  friend std::pair<Sender, Receiver> channel();
  explicit Sender(std::shared_ptr<detail::Shared> shared) : shared_(std::move(shared)) {}
  void close();

  std::shared_ptr<detail::Shared> shared_;
};

class Receiver {
 public:
  using Result = platform::Expected<void, RecvError>;

  Receiver(const Receiver& other);
  Receiver& operator=(const Receiver& other);
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept;
  ~Receiver();

  // Completes with void(Result): success for an unseen change (now seen), `closed` once the
  // sender is gone, or `cancelled`.
  template <class Token>
  auto async_changed(Token&& token) {
    return asio::async_initiate<Token, void(Result)>(
        [](auto handler, std::shared_ptr<detail::Shared> shared, detail::Cursor* cursor) {
          auto take = [state = shared.get(), cursor] { return state->take(*cursor); };
          runtime::detail::start_wait<Result>(
              std::move(handler), shared, shared->waiters, take, take, &cancelled,
              [cursor](std::weak_ptr<runtime::detail::WaiterBase> w) {
                cursor->waiter = std::move(w);
              });
        },
        token, shared_, cursor_.get());
  }
  asio::awaitable<Result> changed() { return async_changed(asio::use_awaitable); }

  // For a plain thread.
  Result blocking_changed();

  // True once the sender is gone.
  bool is_closed() const;

 private:
  friend std::pair<Sender, Receiver> channel();
  explicit Receiver(std::shared_ptr<detail::Shared> shared, std::uint64_t seen);

  static Result cancelled() { return platform::unexpected(RecvError::cancelled()); }
  void leave();

  std::shared_ptr<detail::Shared> shared_;
  std::unique_ptr<detail::Cursor> cursor_;  // stays put while a pending wait uses it
};

std::pair<Sender, Receiver> channel();

}  // namespace platform::runtime::watch
