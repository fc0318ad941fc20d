// The notifications of one peripheral, in arrival order, none dropped.
//
// The central pushes every value change of the device's characteristics into an unbounded
// queue until the device disconnects or disappears; then the stream ends, after the
// notifications already queued have been taken. Waiting takes nothing out of the queue, so
// a wait that is abandoned (cancelled, or raced against something else) loses nothing:
//
//   for (;;) {
//     if (auto n = stream.try_receive()) { use(*n); continue; }
//     if (co_await stream.wait() == WaitResult::ended) break;
//   }
//
// All members are thread-safe. Copies share one stream.
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dbus/value.hpp"

namespace platform::bluez {

struct Notification {
  std::string characteristic;  // object path of the characteristic
  std::string uuid;            // its UUID, when the central knows the characteristic
  dbus::Bytes value;
};

enum class WaitResult {
  ready,      // a notification is queued
  ended,      // the stream has ended and nothing is left
  cancelled,  // the wait was cancelled
};

namespace detail {

class StreamWaiter {
 public:
  virtual ~StreamWaiter() = default;
  virtual void complete(WaitResult result) = 0;
};

template <class Handler>
class PostingStreamWaiter final : public StreamWaiter {
 public:
  explicit PostingStreamWaiter(Handler handler)
      : handler_(std::move(handler)), work_(asio::get_associated_executor(handler_)) {}
  void complete(WaitResult result) override {
    auto executor = work_.get_executor();
    asio::post(executor,
               [handler = std::move(handler_), result]() mutable { std::move(handler)(result); });
    work_.reset();
  }

 private:
  Handler handler_;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};

class StreamCore : public std::enable_shared_from_this<StreamCore> {
 public:
  ~StreamCore();
  // Producer side.
  void push(Notification notification);
  void end();

  std::optional<Notification> try_pop();
  bool finished() const;  // ended and drained
  bool source_ended() const;
  std::size_t size() const;
  void wait(std::unique_ptr<StreamWaiter> waiter, asio::cancellation_slot slot);

 private:
  void cancel(std::uint64_t id);

  mutable std::mutex mutex_;
  std::deque<Notification> items_;
  bool ended_ = false;
  std::map<std::uint64_t, std::unique_ptr<StreamWaiter>> waiters_;
  std::uint64_t next_id_ = 1;
};

}  // namespace detail

class NotificationStream {
 public:
  // A stream that has already ended.
  NotificationStream();
  explicit NotificationStream(std::shared_ptr<detail::StreamCore> core);

  // The next notification, if one is queued.
  std::optional<Notification> try_receive();
  // Ended and drained: no notification will ever come.
  bool ended() const;
  std::size_t pending() const;

  // Completes with void(WaitResult) when a notification is queued or the stream is over;
  // supports per-operation cancellation (WaitResult::cancelled).
  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void(WaitResult)>(
        [core = core_](auto handler) {
          auto slot = asio::get_associated_cancellation_slot(handler);
          core->wait(
              std::make_unique<detail::PostingStreamWaiter<decltype(handler)>>(std::move(handler)),
              slot);
        },
        token);
  }
  asio::awaitable<WaitResult> wait();

  // The next notification, waiting for it; none once the stream is over (or the wait was
  // cancelled).
  asio::awaitable<std::optional<Notification>> receive();

 private:
  std::shared_ptr<detail::StreamCore> core_;
};

}  // namespace platform::bluez
