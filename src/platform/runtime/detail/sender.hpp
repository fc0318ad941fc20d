// The sending side's hold on a channel's shared state: every copy counts as one sender, and
// the last one to go wakes the waiting receivers so that they see the channel closed once
// they have read what is left. `Shared` has `mutex`, `senders` and `waiters`.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace platform::runtime::detail {

template <class Shared>
class SenderRef {
 public:
  explicit SenderRef(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { join(); }
  SenderRef(const SenderRef& other) : shared_(other.shared_) { join(); }
  SenderRef(SenderRef&& other) noexcept = default;
  SenderRef& operator=(SenderRef other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~SenderRef() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    if (--shared_->senders == 0) shared_->waiters.complete_ready();
  }

  Shared& operator*() const { return *shared_; }
  Shared* operator->() const { return shared_.get(); }
  const std::shared_ptr<Shared>& get() const { return shared_; }

 private:
  void join() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace platform::runtime::detail
