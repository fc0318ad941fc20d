// The two kinds of waiter: an asynchronous operation (a coroutine's `co_await`, a callback,
// a branch of a select) and a thread blocked in a `blocking_*` call.
//
// An asynchronous waiter is given up in three ways besides completing normally: through
// its handler's cancellation slot (a select cancels the branches that lost), by its
// receiver going away, or by the shutdown of its handler's execution context, which
// destroys the handler without running it (as Asio does with its own pending operations)
// so that a task abandoned at shutdown is freed rather than leaked.
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/runtime/detail/wait_queue.hpp"

namespace platform::runtime::detail {

class WaiterRegistry;

class AsyncWaiterBase : public WaiterBase, public std::enable_shared_from_this<AsyncWaiterBase> {
 public:
  explicit AsyncWaiterBase(std::shared_ptr<WaitOwner> owner) : owner_(std::move(owner)) {}

  // From a cancellation slot, on any thread: completes with the given-up outcome unless an
  // outcome was already taken, in which case that outcome is still delivered.
  void cancel();
  // From the registry when the handler's context shuts down: destroys the handler unrun
  // unless it has already completed.
  void abandon();

 protected:
  // Enrols the waiter with its handler's context so that the context's shutdown finds it.
  void track(asio::execution_context& context);
  void untrack();
  // Outside the owner's mutex, once out of its queue: destroys the handler unrun.
  virtual void discard() = 0;

 private:
  std::shared_ptr<WaitOwner> owner_;
  WaiterRegistry* registry_ = nullptr;
};

// One per execution context that has had a waiter: the waiters still pending there.
class WaiterRegistry final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit WaiterRegistry(asio::execution_context& context);

  // False once the context has shut down.
  bool add(const std::shared_ptr<AsyncWaiterBase>& waiter);
  void erase(AsyncWaiterBase* waiter);

 private:
  void shutdown() override;

  std::mutex mutex_;
  std::unordered_map<AsyncWaiterBase*, std::weak_ptr<AsyncWaiterBase>> waiters_;
  bool shut_down_ = false;
};

// Installed in a handler's cancellation slot; holds the waiter weakly because the slot may
// outlive the operation.
class CancelWaiter {
 public:
  explicit CancelWaiter(std::weak_ptr<AsyncWaiterBase> waiter) : waiter_(std::move(waiter)) {}
  void operator()(asio::cancellation_type_t type) {
    if (type == asio::cancellation_type::none) return;
    if (auto waiter = waiter_.lock()) waiter->cancel();
  }

 private:
  std::weak_ptr<AsyncWaiterBase> waiter_;
};

// Runs `handler(args...)` on the handler's own executor, never inline: the code that
// completes an operation may be a plain thread or hold a lock.
template <class Handler, class... Args>
void post_completion(Handler handler, Args... args) {
  auto executor = asio::get_associated_executor(handler);
  asio::post(executor, [handler = std::move(handler), ... args = std::move(args)]() mutable {
    std::move(handler)(std::move(args)...);
  });
}

template <class Handler>
using WorkExecutor = std::decay_t<typename asio::prefer_result<
    asio::associated_executor_t<Handler>, asio::execution::outstanding_work_t::tracked_t>::type>;

// `Poll` is called under the owner's mutex and returns std::optional<R>: the outcome when it
// is ready (taking it), nothing when the waiter must wait on.
template <class R, class Handler, class Poll>
class AsyncWaiter final : public AsyncWaiterBase {
 public:
  AsyncWaiter(std::shared_ptr<WaitOwner> owner, Handler handler, Poll poll, R (*cancelled)())
      : AsyncWaiterBase(std::move(owner)),
        handler_(std::move(handler)),
        // A pending operation is outstanding work: its context must not run out of work
        // while the operation waits.
        work_(asio::prefer(asio::get_associated_executor(*handler_),
                           asio::execution::outstanding_work.tracked)),
        poll_(std::move(poll)),
        cancelled_(cancelled) {}

  bool try_complete() override {
    std::optional<R> outcome = poll_();
    if (!outcome) return false;
    complete(std::move(*outcome));
    return true;
  }
  void complete_cancelled() override { complete(cancelled_()); }

  // Called once, with the owner's mutex held, before the waiter is queued (so before any
  // other thread can complete it).
  void start() {
    auto slot = asio::get_associated_cancellation_slot(*handler_);
    if (slot.is_connected()) slot.template emplace<CancelWaiter>(weak_from_this());
    asio::execution_context& context = asio::query(*work_, asio::execution::context);
    track(context);
  }

 private:
  void complete(R outcome) {
    untrack();
    post_completion(std::move(*handler_), std::move(outcome));
    handler_.reset();
    work_.reset();
  }
  void discard() override {
    std::optional<Handler> handler = std::move(handler_);
    handler_.reset();
    work_.reset();
  }

  std::optional<Handler> handler_;
  std::optional<WorkExecutor<Handler>> work_;
  Poll poll_;
  R (*cancelled_)();
};

template <class R, class Poll>
class BlockingWaiter final : public WaiterBase {
 public:
  BlockingWaiter(Poll poll, R (*cancelled)()) : poll_(std::move(poll)), cancelled_(cancelled) {}

  bool try_complete() override {
    std::optional<R> outcome = poll_();
    if (!outcome) return false;
    deliver(std::move(*outcome));
    return true;
  }
  void complete_cancelled() override { deliver(cancelled_()); }

  R wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return outcome_.has_value(); });
    return std::move(*outcome_);
  }

 private:
  void deliver(R outcome) {
    std::lock_guard lock(mutex_);
    outcome_.emplace(std::move(outcome));
    ready_.notify_one();
  }

  Poll poll_;
  R (*cancelled_)();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<R> outcome_;
};

// Called with `owner` once a handler exists (from an async_initiate initiation). `ready` is
// tried first; when it yields nothing the handler waits in `queue` until `poll` yields.
// `on_queued` learns the waiter, for a receiver that must give up its wait when it goes.
template <class R, class Handler, class Ready, class Poll, class OnQueued>
void start_wait(Handler&& handler, const std::shared_ptr<WaitOwner>& owner, WaitQueue& queue,
                Ready&& ready, Poll poll, R (*cancelled)(), OnQueued&& on_queued) {
  using H = std::decay_t<Handler>;
  std::unique_lock lock(owner->mutex);
  if (std::optional<R> outcome = ready()) {
    lock.unlock();
    post_completion(std::move(handler), std::move(*outcome));
    return;
  }
  auto waiter = std::make_shared<AsyncWaiter<R, H, Poll>>(owner, std::forward<Handler>(handler),
                                                          std::move(poll), cancelled);
  waiter->start();
  on_queued(std::weak_ptr<WaiterBase>(waiter));
  queue.push_back(std::move(waiter));
}

// The same for a plain thread: blocks until `poll` yields.
template <class R, class Ready, class Poll, class OnQueued>
R blocking_wait(WaitOwner& owner, WaitQueue& queue, Ready&& ready, Poll poll, R (*cancelled)(),
                OnQueued&& on_queued) {
  std::shared_ptr<BlockingWaiter<R, Poll>> waiter;
  {
    std::lock_guard lock(owner.mutex);
    if (std::optional<R> outcome = ready()) return std::move(*outcome);
    waiter = std::make_shared<BlockingWaiter<R, Poll>>(std::move(poll), cancelled);
    on_queued(std::weak_ptr<WaiterBase>(waiter));
    queue.push_back(waiter);
  }
  return waiter->wait();
}

struct NoHook {
  void operator()(const std::weak_ptr<WaiterBase>&) const noexcept {}
};

}  // namespace platform::runtime::detail
