#include "platform/runtime/detail/wait_queue.hpp"

#include <cassert>
#include <utility>

namespace platform::runtime::detail {

WaitQueue::~WaitQueue() {
  // Waiters keep their owner alive, so an owner going away has an empty queue; unlink
  // defensively all the same so no waiter keeps a dangling queue pointer.
  while (head_ != nullptr) remove(*head_);
}

void WaitQueue::push_back(std::shared_ptr<WaiterBase> waiter) {
  assert(waiter && !waiter->queued());
  WaiterBase* w = waiter.get();
  w->self_ = std::move(waiter);
  w->queue_ = this;
  w->prev_ = tail_;
  w->next_ = nullptr;
  if (tail_ != nullptr) {
    tail_->next_ = w;
  } else {
    head_ = w;
  }
  tail_ = w;
}

std::shared_ptr<WaiterBase> WaitQueue::remove(WaiterBase& waiter) {
  assert(waiter.queue_ == this);
  if (waiter.prev_ != nullptr) {
    waiter.prev_->next_ = waiter.next_;
  } else {
    head_ = waiter.next_;
  }
  if (waiter.next_ != nullptr) {
    waiter.next_->prev_ = waiter.prev_;
  } else {
    tail_ = waiter.prev_;
  }
  waiter.queue_ = nullptr;
  waiter.prev_ = nullptr;
  waiter.next_ = nullptr;
  return std::move(waiter.self_);
}

void WaitQueue::complete_ready() {
  for (WaiterBase* w = head_; w != nullptr;) {
    WaiterBase* next = w->next_;
    if (w->try_complete()) remove(*w);
    w = next;
  }
}

void WaitQueue::complete_front() {
  while (head_ != nullptr && head_->try_complete()) remove(*head_);
}

void WaitQueue::cancel_all() {
  while (head_ != nullptr) {
    auto waiter = remove(*head_);
    waiter->complete_cancelled();
  }
}

}  // namespace platform::runtime::detail
