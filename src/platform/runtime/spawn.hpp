// Tasks with a handle to wait for their result.
//
// `spawn` starts a coroutine as a task of its own on an executor and returns a JoinHandle.
// Dropping the handle detaches the task, which runs on. `join()` waits for the task's value
// (`std::monostate` for a task that returns nothing); it fails with `closed` when the task
// never delivers one, because the runtime was shut down and abandoned it.
// `spawn_detached` starts a task that nobody waits for; its value, if any, is dropped.
// Either way an exception that escapes the task is rethrown on the thread that ran it,
// which ends the process: tasks report failures as values.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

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
  // The value of a task that has ended, without waiting: `empty` while it runs.
  Result try_join() { return result_.try_recv(); }
  // The same for any completion token (`asio::experimental::deferred` for a select); a wait
  // given up leaves the handle to be joined again.
  template <class Token>
  auto async_join(Token&& token) {
    return result_.async_recv(std::forward<Token>(token));
  }

 private:
  oneshot::Receiver<T> result_;
};

namespace detail {

// What a task that returns `T` delivers to its handle.
template <class T>
using Joined = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// The one rule for a task's end, whoever waits for it.
inline void end_process_on_escape(const std::exception_ptr& failure) {
  if (failure) std::rethrow_exception(failure);
}

}  // namespace detail

template <class Executor, class T>
JoinHandle<detail::Joined<T>> spawn(const Executor& executor, asio::awaitable<T> task) {
  auto [result_tx, result_rx] = oneshot::channel<detail::Joined<T>>();
  asio::co_spawn(
      executor, std::move(task),
      [result_tx = std::move(result_tx)](std::exception_ptr failure, auto... value) mutable {
        detail::end_process_on_escape(failure);
        // Nobody to tell when the handle was dropped: that is detaching.
        if constexpr (sizeof...(value) == 0) {
          (void)result_tx.send(std::monostate{});
        } else {
          (void)result_tx.send(std::move(value)...);
        }
      });
  return JoinHandle<detail::Joined<T>>(std::move(result_rx));
}

template <class Executor, class T>
void spawn_detached(const Executor& executor, asio::awaitable<T> task) {
  asio::co_spawn(executor, std::move(task), [](std::exception_ptr failure, auto&&...) {
    detail::end_process_on_escape(failure);
  });
}

}  // namespace platform::runtime
