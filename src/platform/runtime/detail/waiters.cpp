#include "platform/runtime/detail/waiters.hpp"

#include <utility>

namespace platform::runtime::detail {

void AsyncWaiterBase::cancel() {
  // The caller holds this waiter, and the waiter holds its owner.
  std::lock_guard lock(owner_->mutex);
  if (!queued()) return;  // already completed: the outcome it took is still delivered
  WaitQueue* from = queue();
  auto reference = from->remove(*this);
  complete_cancelled();
  owner_->waiter_left(*from);
}

void AsyncWaiterBase::abandon() {
  {
    std::lock_guard lock(owner_->mutex);
    if (!queued()) return;
    auto reference = queue()->remove(*this);
  }
  // Destroying the handler may destroy a coroutine frame and the channel ends it holds;
  // those take owners' mutexes, so none may be held here.
  discard();
}

void AsyncWaiterBase::track(asio::execution_context& context) {
  auto& registry = asio::use_service<WaiterRegistry>(context);
  if (registry.add(std::static_pointer_cast<AsyncWaiterBase>(shared_from_this()))) {
    registry_ = &registry;
  }
}

void AsyncWaiterBase::untrack() {
  if (registry_ != nullptr) registry_->erase(this);
  registry_ = nullptr;
}

WaiterRegistry::WaiterRegistry(asio::execution_context& context)
    : asio::execution_context::service(context) {}

bool WaiterRegistry::add(const std::shared_ptr<AsyncWaiterBase>& waiter) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return false;
  waiters_.emplace(waiter.get(), waiter);
  return true;
}

void WaiterRegistry::erase(AsyncWaiterBase* waiter) {
  std::lock_guard lock(mutex_);
  waiters_.erase(waiter);
}

void WaiterRegistry::shutdown() {
  for (;;) {
    std::weak_ptr<AsyncWaiterBase> next;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      if (waiters_.empty()) return;
      auto first = waiters_.begin();
      next = std::move(first->second);
      waiters_.erase(first);
    }
    if (auto waiter = next.lock()) waiter->abandon();
  }
}

}  // namespace platform::runtime::detail
