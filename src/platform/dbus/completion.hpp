// Bridges work done on the bus thread to an Asio completion handler on its own executor.
//
// A `Completion<R>` is a copyable, call-once, thread-safe slot for one waiting handler:
// the first call posts the result to the handler's executor (never runs it inline), later
// calls do nothing. If every copy is dropped without a call (the connection closed, a
// queued task was discarded), the fallback result is posted instead, so a waiter never
// hangs. The handler's executor must outlive the completion (destroy connections before
// their io_context).
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::dbus {
namespace detail {

template <class R>
class HandlerSlot {
 public:
  virtual ~HandlerSlot() = default;
  virtual void complete(R result) = 0;
};

template <class R, class Handler>
class PostingHandler final : public HandlerSlot<R> {
 public:
  explicit PostingHandler(Handler handler)
      : handler_(std::move(handler)), work_(asio::get_associated_executor(handler_)) {}

  void complete(R result) override {
    auto executor = work_.get_executor();
    asio::post(executor, [handler = std::move(handler_), result = std::move(result)]() mutable {
      std::move(handler)(std::move(result));
    });
    work_.reset();
  }

 private:
  Handler handler_;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};

template <class R>
struct CompletionState {
  std::mutex mutex;
  std::unique_ptr<HandlerSlot<R>> slot;
  std::optional<R> fallback;

  ~CompletionState() {
    if (slot && fallback) slot->complete(std::move(*fallback));
  }
};

}  // namespace detail

template <class R>
class Completion {
 public:
  template <class Handler>
  static Completion make(Handler handler, R fallback) {
    Completion completion;
    completion.state_ = std::make_shared<detail::CompletionState<R>>();
    completion.state_->slot =
        std::make_unique<detail::PostingHandler<R, Handler>>(std::move(handler));
    completion.state_->fallback.emplace(std::move(fallback));
    return completion;
  }

  // Delivers `result` unless a result was delivered before; says whether it did.
  bool operator()(R result) const {
    std::unique_ptr<detail::HandlerSlot<R>> slot;
    {
      std::lock_guard lock(state_->mutex);
      slot = std::move(state_->slot);
    }
    if (!slot) return false;
    slot->complete(std::move(result));
    return true;
  }

  bool done() const {
    std::lock_guard lock(state_->mutex);
    return state_->slot == nullptr;
  }

 private:
  std::shared_ptr<detail::CompletionState<R>> state_;
};

// Starts an operation whose completion has the signature void(R): `start(completion)` runs
// on the bus thread of `connection` (any type with `post(std::function<void()>)`), and the
// result reaches the token's handler on the handler's executor.
template <class R, class Token, class Poster, class Start>
auto async_on(Poster& poster, R fallback, Start start, Token&& token) {
  return asio::async_initiate<Token, void(R)>(
      [&poster](auto handler, R fallback, Start start) {
        auto completion = Completion<R>::make(std::move(handler), std::move(fallback));
        poster.post([start = std::move(start), completion]() mutable { start(completion); });
      },
      token, std::move(fallback), std::move(start));
}

}  // namespace platform::dbus
