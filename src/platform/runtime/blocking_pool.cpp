#include "platform/runtime/blocking_pool.hpp"

#include <system_error>

namespace platform::runtime {

BlockingPool::BlockingPool(std::size_t limit) : limit_(limit > 0 ? limit : 1) {}

BlockingPool::~BlockingPool() { join(); }

BlockingExecutor BlockingPool::executor() { return BlockingExecutor(this); }

std::size_t BlockingPool::threads_started() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t BlockingPool::jobs_pending() const {
  std::lock_guard lock(mutex_);
  return threads_.size() - idle_ + jobs_.size();
}

void BlockingPool::submit(Job job) {
  std::unique_lock lock(mutex_);
  if (joining_) return;  // the job is destroyed once the mutex is released
  jobs_.push_back(std::move(job));
  if (jobs_.size() <= idle_ || threads_.size() >= limit_) {
    ready_.notify_one();
    return;
  }
  try {
    threads_.emplace_back([this] { work(); });
    ++idle_;
  } catch (const std::system_error&) {
    if (!threads_.empty()) return;  // a running thread takes it in turn
    Job unrun = std::move(jobs_.back());
    jobs_.pop_back();
    lock.unlock();
    throw;
  }
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return !jobs_.empty() || joining_; });
    if (jobs_.empty()) return;  // joining, and nothing is left to run
    {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      --idle_;
      lock.unlock();
      job();
    }  // destroyed unlocked: it may own a task that posts to this pool
    lock.lock();
    ++idle_;
  }
}

void BlockingPool::join() {
  {
    std::lock_guard lock(mutex_);
    joining_ = true;
  }
  ready_.notify_all();
  // No thread is added once `joining_` is set.
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace platform::runtime
