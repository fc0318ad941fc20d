/*
 * Implements the watch channel's two ends over one mutex-guarded shared state: send bumps a
 * version counter, close marks the state closed, and both complete whatever waiters are ready.
 * Each receiver keeps a heap cursor with the last version it saw and a weak link to its pending
 * waiter, so a receiver that leaves can pull its own wait out of the queue and finish it as
 * cancelled.
 */
#include "platform/runtime/watch.hpp"

#include <mutex>

namespace platform::runtime::watch {

Sender& Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    close();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

// A moved-from sender holds no state, so close returns early and only the sender that still owns
// the state closes the channel.
Sender::~Sender() { close(); }

void Sender::send() {
  std::lock_guard lock(shared_->mutex);
  ++shared_->version;
  shared_->waiters.complete_ready();
}

void Sender::close() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->waiters.complete_ready();
  }
  shared_.reset();
}

Receiver::Receiver(std::shared_ptr<detail::Shared> shared, std::uint64_t seen)
    : shared_(std::move(shared)), cursor_(std::make_unique<detail::Cursor>()) {
  cursor_->seen = seen;
}

Receiver::Receiver(const Receiver& other)
    : shared_(other.shared_), cursor_(std::make_unique<detail::Cursor>()) {
  std::lock_guard lock(shared_->mutex);
  cursor_->seen = other.cursor_->seen;
}

Receiver& Receiver::operator=(const Receiver& other) {
  // Copies first and then move-assigns, so leave() still runs on the old state before it is
  // replaced.
  if (this != &other) *this = Receiver(other);
  return *this;
}

Receiver& Receiver::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    leave();
    shared_ = std::move(other.shared_);
    cursor_ = std::move(other.cursor_);
  }
  return *this;
}

Receiver::~Receiver() { leave(); }

Receiver::Result Receiver::blocking_changed() {
  auto take = [state = shared_.get(), cursor = cursor_.get()] { return state->take(*cursor); };
  return runtime::detail::blocking_wait<Result>(
      *shared_, shared_->waiters, take, take, &cancelled,
      [cursor = cursor_.get()](std::weak_ptr<runtime::detail::WaiterBase> w) {
        cursor->waiter = std::move(w);
      });
}

bool Receiver::is_closed() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->closed;
}

void Receiver::leave() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    // Only a wait still in the queue is removed and completed as cancelled; a wait that has
    // already completed is left alone.
    if (auto waiter = cursor_->waiter.lock(); waiter && waiter->queued()) {
      auto reference = shared_->waiters.remove(*waiter);
      waiter->complete_cancelled();
    }
  }
  shared_.reset();
  cursor_.reset();
}

std::pair<Sender, Receiver> channel() {
  auto shared = std::make_shared<detail::Shared>();
  // Both ends start at version 0, so the receiver sees nothing until the first send makes the
  // version 1.
  Receiver receiver(shared, 0);
  return {Sender(std::move(shared)), std::move(receiver)};
}

}  // namespace platform::runtime::watch
