// Waiters and wait queues: the one mechanism behind every channel and lock in this library.
//
// Each primitive keeps its state behind a WaitOwner's mutex. A party that cannot go on yet
// (a suspended coroutine's operation or a blocked thread) becomes a waiter in one of the
// owner's queues. Whatever changes the state re-checks the waiters under the same mutex;
// a waiter's outcome is taken (a message leaves the channel, a lock changes hands) in the
// same step that completes it, so an outcome can never be taken and then lost.
#pragma once

#include <memory>
#include <mutex>

namespace platform::runtime::detail {

class WaitQueue;

class WaiterBase {
 public:
  WaiterBase() = default;
  WaiterBase(const WaiterBase&) = delete;
  WaiterBase& operator=(const WaiterBase&) = delete;
  virtual ~WaiterBase() = default;

  // Under the owner's mutex: takes the outcome if it is ready and completes with it;
  // false when the waiter must go on waiting.
  virtual bool try_complete() = 0;
  // Under the owner's mutex, once out of its queue: completes with the outcome of a wait
  // that was given up (cancelled, or its receiver went away).
  virtual void complete_cancelled() = 0;

  // Under the owner's mutex.
  bool queued() const noexcept { return queue_ != nullptr; }
  WaitQueue* queue() const noexcept { return queue_; }

 private:
  friend class WaitQueue;
  WaitQueue* queue_ = nullptr;
  WaiterBase* prev_ = nullptr;
  WaiterBase* next_ = nullptr;
  std::shared_ptr<WaiterBase> self_;  // the queue's reference while queued
};

// First-in first-out list of waiters; every member is used under the owner's mutex.
class WaitQueue {
 public:
  WaitQueue() = default;
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;
  ~WaitQueue();

  bool empty() const noexcept { return head_ == nullptr; }
  void push_back(std::shared_ptr<WaiterBase> waiter);
  // Takes `waiter` (queued here) out and hands back the queue's reference to it.
  std::shared_ptr<WaiterBase> remove(WaiterBase& waiter);
  // Completes every waiter whose outcome is ready (a channel: each receiver on its own).
  void complete_ready();
  // Completes waiters from the front for as long as each one is ready (a lock handed on
  // in arrival order, so no waiter is overtaken).
  void complete_front();
  // Completes every waiter with the given-up outcome.
  void cancel_all();

 private:
  WaiterBase* head_ = nullptr;
  WaiterBase* tail_ = nullptr;
};

// Base of every channel's and lock's shared state: the mutex that guards the state and
// its wait queues.
class WaitOwner {
 public:
  WaitOwner() = default;
  WaitOwner(const WaitOwner&) = delete;
  WaitOwner& operator=(const WaitOwner&) = delete;
  virtual ~WaitOwner() = default;

  // Under the mutex, after a cancelled waiter left `queue`: lets a lock whose queue was
  // held up by that waiter hand itself on to those behind it.
  virtual void waiter_left(WaitQueue& /*queue*/) {}

  std::mutex mutex;
};

}  // namespace platform::runtime::detail
