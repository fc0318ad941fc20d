#include "platform/runtime/spawn.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "platform/runtime/watch.hpp"
#include "support/runtime.hpp"

namespace platform::runtime {
namespace {

asio::awaitable<std::string> after_a_while(std::string text) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
  co_await timer.async_wait(asio::use_awaitable);
  co_return text;
}

asio::awaitable<int> until_closed(watch::Receiver stop) {
  (void)co_await stop.changed();
  co_return 7;
}

asio::awaitable<int> report_when_closed(watch::Receiver stop, oneshot::Sender<int> seen) {
  (void)co_await stop.changed();
  (void)seen.send(7);
  co_return 0;
}

TEST(Spawn, JoinGivesTheTaskValue) {
  auto runtime = test_support::make_runtime();
  const auto joined = runtime.block_on([]() -> asio::awaitable<JoinHandle<std::string>::Result> {
    auto handle = spawn(co_await asio::this_coro::executor, after_a_while("done"));
    co_return co_await handle.join();
  }());
  EXPECT_TRUE(test_support::holds(joined, std::string("done")));
}

TEST(Spawn, ADroppedHandleLeavesTheTaskRunning) {
  auto runtime = test_support::make_runtime();
  auto [stop_tx, stop_rx] = watch::channel();
  auto [seen_tx, seen_rx] = oneshot::channel<int>();
  { auto dropped = spawn(runtime.executor(), report_when_closed(stop_rx, std::move(seen_tx))); }
  { auto gone = std::move(stop_tx); }
  EXPECT_TRUE(test_support::holds(seen_rx.blocking_recv(), 7));
}

TEST(Spawn, AnAbandonedTaskJoinsAsClosed) {
  std::optional<JoinHandle<int>> handle;
  auto [stop_tx, stop_rx] = watch::channel();
  {
    auto runtime = test_support::make_runtime();
    handle.emplace(spawn(runtime.executor(), until_closed(stop_rx)));
  }  // the task still waits: the runtime abandons it
  auto other = test_support::make_runtime();
  EXPECT_TRUE(test_support::fails_with(other.block_on(handle->join()), RecvError::closed()));
}

}  // namespace
}  // namespace platform::runtime
