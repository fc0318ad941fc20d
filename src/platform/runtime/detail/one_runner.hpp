// Marks an io_context that exactly one thread runs. Everything posted there runs in turn on
// that thread, which is all a strand would add, so a select on such a context completes and
// cancels its branches on the context itself and saves the strand's hand-offs.
#pragma once

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>

namespace platform::runtime::detail {

class OneRunner final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit OneRunner(asio::execution_context& context) : service(context) {}

 private:
  void shutdown() override {}
};

template <class Executor>
bool run_by_one_thread(const Executor& executor) {
  return asio::has_service<OneRunner>(asio::query(executor, asio::execution::context));
}

}  // namespace platform::runtime::detail
