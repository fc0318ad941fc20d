// A pool of threads for blocking work (terminal input, serial I/O) that starts its threads
// only when work needs them: a job that finds no idle thread starts a new one, up to the
// pool's limit; beyond it jobs queue and run in the order they came. Threads, once started,
// stay until the pool is joined, so a program that never blocks starts none.
//
// Jobs come in through `BlockingExecutor`, an Asio executor (`asio::post(executor, job)`).
// A job that throws ends the process: there is no one to catch it on the pool.
#pragma once

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::runtime {

class BlockingExecutor;

class BlockingPool {
 public:
  // Starts nothing.
  explicit BlockingPool(std::size_t limit);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Joins.
  ~BlockingPool();

  BlockingExecutor executor();

  // The context the pool's executors report (for services keyed by execution context).
  asio::execution_context& context() noexcept { return context_; }

  // The threads started so far.
  std::size_t threads_started() const;

  // Jobs running or queued: those a join would wait for.
  std::size_t jobs_pending() const;

  // Waits until every job, queued ones included, has run, and ends the threads. Jobs that
  // come later are dropped unrun.
  void join();

  // A move-only job of any type.
  class Job {
   public:
    template <class F>
    explicit Job(F f) : run_(std::make_unique<Holder<F>>(std::move(f))) {}
    void operator()() { run_->run(); }

   private:
    struct Base {
      virtual ~Base() = default;
      virtual void run() = 0;
    };
    template <class F>
    struct Holder final : Base {
      explicit Holder(F f) : f(std::move(f)) {}
      void run() override { f(); }
      F f;
    };
    std::unique_ptr<Base> run_;
  };

  // Queues `job`, starting a thread when no idle one is left to take it and the limit allows.
  // Throws std::system_error when a thread is needed, none is running and none can be started.
  void submit(Job job);

 private:
  void work();

  asio::execution_context context_;
  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;  // started threads not running a job (waiting, or about to take one)
  bool joining_ = false;
};

// Where `asio::post` sends blocking jobs. Never runs a job inline.
class BlockingExecutor {
 public:
  template <class F>
  void execute(F&& f) const {
    pool_->submit(BlockingPool::Job(std::decay_t<F>(std::forward<F>(f))));
  }

  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return pool_->context();
  }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  BlockingExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  friend bool operator==(const BlockingExecutor&, const BlockingExecutor&) noexcept = default;

 private:
  friend class BlockingPool;
  explicit BlockingExecutor(BlockingPool* pool) : pool_(pool) {}

  BlockingPool* pool_;
};

}  // namespace platform::runtime
