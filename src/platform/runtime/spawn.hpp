// Tasks with a handle to wait for their result.
//
// `spawn` starts a coroutine as a task of its own on an executor and returns a JoinHandle.
// Dropping the handle detaches the task, which runs on. `join()` waits for the task's value;
// it fails with `closed` when the task never delivers one, because the runtime was shut
// down and abandoned it. An exception that escapes the task is rethrown on the thread that
// ran it, which ends the process: tasks report failures as values.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <exception>
#include <type_traits>
#include <utility>

#include "platform/result/expected.hpp"
#include "platform/runtime/errors.hpp"
#include "platform/runtime/oneshot.hpp"

namespace platform::runtime {

template <class T>
class JoinHandle {
  static_assert(!std::is_void_v<T>, "a joinable task returns a value");

 public:
  using Result = platform::Expected<T, RecvError>;

  explicit JoinHandle(oneshot::Receiver<T> result) : result_(std::move(result)) {}

  // Waits for the task's value. One join per handle.
  asio::awaitable<Result> join() { return result_.recv(); }
  // The same for any completion token (`asio::experimental::deferred` for a select); a wait
  // given up leaves the handle to be joined again.
  template <class Token>
  auto async_join(Token&& token) {
    return result_.async_recv(std::forward<Token>(token));
  }

 private:
  oneshot::Receiver<T> result_;
};

template <class Executor, class T>
JoinHandle<T> spawn(const Executor& executor, asio::awaitable<T> task) {
  auto [result_tx, result_rx] = oneshot::channel<T>();
  asio::co_spawn(executor, std::move(task),
                 [result_tx = std::move(result_tx)](std::exception_ptr failure, T value) mutable {
                   if (failure) std::rethrow_exception(failure);
                   // Nobody to tell when the handle was dropped: that is detaching.
                   (void)result_tx.send(std::move(value));
                 });
  return JoinHandle<T>(std::move(result_rx));
}

}  // namespace platform::runtime
