#include "platform/runtime/select.hpp"

#include <gtest/gtest.h>

#include <array>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/broadcast.hpp"
#include "platform/runtime/mpsc.hpp"
#include "platform/runtime/mutex.hpp"
#include "platform/runtime/watch.hpp"
#include "support/runtime.hpp"

namespace platform::runtime {
namespace {

using asio::experimental::as_tuple;
using asio::experimental::deferred;
using test_support::fails_with;
using test_support::holds;

// What a select loop saw: every message of each channel, and how many rounds delivered
// more than one message.
struct Seen {
  std::array<std::vector<int>, 2> messages;
  int rounds = 0;
  int rounds_with_two = 0;
};

// Selects on both receivers until both are closed, handling every completed branch.
template <class A, class B>
asio::awaitable<Seen> select_until_closed(A& a, B& b) {
  Seen seen;
  std::array<bool, 2> open{true, true};
  auto take = [&](std::size_t branch, auto& result) {
    if (is_cancelled(result)) return 0;
    if (!result) {
      EXPECT_TRUE(fails_with(result, RecvError::closed()));
      open[branch] = false;
      return 0;
    }
    seen.messages[branch].push_back(*result);
    return 1;
  };
  while (open[0] && open[1]) {
    auto s = co_await select(a.async_recv(deferred), b.async_recv(deferred));
    int delivered = 0;
    for (std::size_t branch : s.order) {
      delivered += branch == 0 ? take(0, std::get<0>(s.results)) : take(1, std::get<1>(s.results));
    }
    ++seen.rounds;
    seen.rounds_with_two += delivered == 2;
  }
  // The branch still open is drained on its own.
  for (std::size_t branch = 0; branch < 2; ++branch) {
    while (open[branch]) {
      auto result = branch == 0 ? co_await a.recv() : co_await b.recv();
      take(branch, result);
    }
  }
  co_return seen;
}

std::vector<int> iota(int n) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(Select, BothBranchesReadyAtOnceDeliverBothMessages) {
  auto [a_tx, a] = mpsc::channel<int>();
  auto [b_tx, b] = mpsc::channel<int>();
  ASSERT_TRUE(a_tx.send(10));
  ASSERT_TRUE(b_tx.send(20));
  Runtime rt = test_support::make_runtime(1);
  auto s = rt.block_on(select(a.async_recv(deferred), b.async_recv(deferred)));
  EXPECT_TRUE(holds(std::get<0>(s.results), 10));
  EXPECT_TRUE(holds(std::get<1>(s.results), 20));
  EXPECT_NE(s.order[0], s.order[1]);
}

TEST(Select, LosesNoMessageWhenBranchesCompleteTogether) {
  constexpr int count = 3000;
  auto [a_tx, a] = mpsc::channel<int>();
  auto [b_tx, b] = broadcast::channel<int>(count);
  // Some of each are there before the loop starts, so rounds where both complete are sure.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(a_tx.send(i));
    ASSERT_TRUE(b_tx.send(i));
  }
  Runtime rt = test_support::make_runtime(4);
  auto loop = asio::co_spawn(rt.executor(), select_until_closed(a, b), asio::use_future);
  std::thread first([tx = std::move(a_tx)] {
    for (int i = 50; i < count; ++i) EXPECT_TRUE(tx.send(i));
  });
  std::thread second([tx = std::move(b_tx)] {
    for (int i = 50; i < count; ++i) EXPECT_TRUE(tx.send(i));
  });
  first.join();
  second.join();
  Seen seen = loop.get();
  EXPECT_EQ(seen.messages[0], iota(count));  // each exactly once, in order
  EXPECT_EQ(seen.messages[1], iota(count));
  EXPECT_GT(seen.rounds_with_two, 0);
}

// A receive that, as a composed operation does, first takes a step on its handler's executor
// and only there starts the inner receive and arms its cancellation.
class LateCancellation {
 public:
  using Result = mpsc::Receiver<int>::Result;
  explicit LateCancellation(mpsc::Receiver<int>& rx) : rx_(rx) {}

  template <class Token>
  auto async_recv(Token&& token) {
    return asio::async_initiate<Token, void(Result)>(
        [this](auto handler) {
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor, [this, executor, handler = std::move(handler)]() mutable {
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto inner = std::make_shared<asio::cancellation_signal>();
            if (slot.is_connected()) {
              slot.assign([inner](asio::cancellation_type type) { inner->emit(type); });
            }
            rx_.async_recv(asio::bind_cancellation_slot(
                inner->slot(),
                asio::bind_executor(executor, [handler = std::move(handler)](Result r) mutable {
                  std::move(handler)(std::move(r));
                })));
          });
        },
        token);
  }
  asio::awaitable<Result> recv() { return rx_.recv(); }

 private:
  mpsc::Receiver<int>& rx_;
};

// A device session's loop: its command queue against its link's frames, fed from the bus
// thread, on the multi-threaded worker pool with no strand. The cancellation of the losers
// used to run on one worker while a branch took its own steps on another, which crashed a
// receive that armed its cancellation in such a step.
// The same on a runtime of one worker, where a select completes and cancels its branches on
// the worker's context without a strand of its own.
struct OnWorkers {
  bool arming_late;
  std::size_t workers;
};

class SelectOnWorkers : public ::testing::TestWithParam<OnWorkers> {};

TEST_P(SelectOnWorkers, TwoQueuesFedFromOtherThreadsLoseAndRepeatNothing) {
  constexpr int count = 20000;
  auto [commands_tx, commands] = mpsc::channel<int>();
  auto [frames_tx, frames_rx] = mpsc::channel<int>();
  LateCancellation late(frames_rx);
  Runtime rt = test_support::make_runtime(GetParam().workers);
  auto loop =
      GetParam().arming_late
          ? asio::co_spawn(rt.executor(), select_until_closed(commands, late), asio::use_future)
          : asio::co_spawn(rt.executor(), select_until_closed(commands, frames_rx),
                           asio::use_future);
  auto feed = [](mpsc::Sender<int> tx) {
    for (int i = 0; i < count; ++i) EXPECT_TRUE(tx.send(i));
  };
  std::thread user(feed, std::move(commands_tx));
  std::thread bus(feed, std::move(frames_tx));
  user.join();
  bus.join();
  Seen seen = loop.get();
  EXPECT_EQ(seen.messages[0], iota(count));  // each exactly once, in order
  EXPECT_EQ(seen.messages[1], iota(count));
}

INSTANTIATE_TEST_SUITE_P(Select, SelectOnWorkers,
                         ::testing::Values(OnWorkers{false, 4}, OnWorkers{true, 4},
                                           OnWorkers{false, 1}, OnWorkers{true, 1}),
                         [](const auto& info) {
                           return std::string(info.param.arming_late
                                                  ? "ReceiveArmingItsCancellationLate"
                                                  : "Receive") +
                                  (info.param.workers == 1 ? "OnOneWorker" : "OnFourWorkers");
                         });

// A select whose coroutine had no cancellation slot started its branches off its strand, so
// on several workers another thread could complete the group and resume the coroutine, which
// freed the branches' timer, before the starting thread's cancellation had reached it.
// Each round is a task of its own whose frame holds a queue with a message and a timer that
// expires at once, so both branches complete by themselves; the frame is freed as the task
// ends (a use after free that the address sanitizer reports).
asio::awaitable<bool> ready_queue_beside_a_due_timer() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::nanoseconds(0));
  auto [tx, rx] = mpsc::channel<int>();
  EXPECT_TRUE(tx.send(1));
  auto s = co_await select(rx.async_recv(deferred), timer.async_wait(as_tuple(deferred)));
  // The receive took its message as it started: no cancellation can undo that.
  co_return holds(std::get<0>(s.results), 1);
}

TEST(Select, OnSeveralWorkersATaskEndsOnlyOnceItsBranchesAreDoneWith) {
  constexpr int rounds = 500;
  constexpr int at_once = 16;
  Runtime rt = test_support::make_runtime(4);
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::future<bool>> tasks;
    for (int n = 0; n < at_once; ++n) {
      tasks.push_back(
          asio::co_spawn(rt.executor(), ready_queue_beside_a_due_timer(), asio::use_future));
    }
    for (auto& task : tasks) ASSERT_TRUE(task.get()) << "round " << round;
  }
}

class SelectCancelled : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SelectCancelled, CancellingTheSelectingTaskCancelsEveryBranchAndTakesNothing) {
  auto [a_tx, a] = mpsc::channel<int>();
  auto [b_tx, b] = mpsc::channel<int>();
  asio::cancellation_signal cancel;  // outlives the runtime, which may hold emits for it
  Runtime rt = test_support::make_runtime(GetParam());
  // A cancellation signal is used on its task's executor only: the task runs on a strand and
  // the signal is emitted there.
  auto task_strand = asio::make_strand(rt.executor());
  auto selected = asio::co_spawn(
      task_strand,
      [](mpsc::Receiver<int>& a, mpsc::Receiver<int>& b) -> asio::awaitable<std::pair<bool, bool>> {
        // A signal that comes before the branches are waiting is only noted; the next one
        // reaches them.
        co_await asio::this_coro::throw_if_cancelled(false);
        auto s = co_await select(a.async_recv(deferred), b.async_recv(deferred));
        co_return std::pair{is_cancelled(std::get<0>(s.results)),
                            is_cancelled(std::get<1>(s.results))};
      }(a, b),
      asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  while (selected.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    asio::post(task_strand, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
  }
  EXPECT_EQ(selected.get(), std::pair(true, true));
  ASSERT_TRUE(a_tx.send(1));
  ASSERT_TRUE(b_tx.send(2));
  EXPECT_TRUE(holds(a.try_recv(), 1));
  EXPECT_TRUE(holds(b.try_recv(), 2));
}

INSTANTIATE_TEST_SUITE_P(Select, SelectCancelled, ::testing::Values(1, 4), [](const auto& info) {
  return info.param == 1 ? std::string("OnOneWorker") : std::string("OnFourWorkers");
});

TEST(Select, LoserCancelledBeforeTakingLeavesItsChannelIntact) {
  auto [a_tx, a] = mpsc::channel<int>();
  auto [b_tx, b] = mpsc::channel<int>();
  ASSERT_TRUE(a_tx.send(1));
  Runtime rt = test_support::make_runtime(2);
  auto s = rt.block_on(select(a.async_recv(deferred), b.async_recv(deferred)));
  EXPECT_TRUE(holds(std::get<0>(s.results), 1));
  EXPECT_TRUE(is_cancelled(std::get<1>(s.results)));
  EXPECT_EQ(s.order[0], 0u);
  // The cancelled receive no longer waits: the next message goes to the next receive.
  ASSERT_TRUE(b_tx.send(2));
  EXPECT_TRUE(holds(b.try_recv(), 2));
}

// The property select relies on, shown on one receive: once a receive has taken its
// message, a cancellation that arrives before its handler runs changes nothing.
template <class Rx>
void check_cancellation_after_the_take(Rx& rx, const std::function<void()>& send) {
  asio::io_context io;  // not run until the end, so the handler is still pending
  asio::cancellation_signal cancel;
  std::optional<typename Rx::Result> outcome;
  rx.async_recv(asio::bind_cancellation_slot(
      cancel.slot(), asio::bind_executor(io, [&](typename Rx::Result r) { outcome = r; })));
  send();
  cancel.emit(asio::cancellation_type::all);
  io.poll();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(holds(*outcome, 1));
}

// And one cancelled before anything arrived takes nothing.
template <class Rx>
void check_cancellation_before_the_take(Rx& rx, const std::function<void()>& send) {
  asio::io_context io;
  asio::cancellation_signal cancel;
  std::optional<typename Rx::Result> outcome;
  rx.async_recv(asio::bind_cancellation_slot(
      cancel.slot(), asio::bind_executor(io, [&](typename Rx::Result r) { outcome = r; })));
  cancel.emit(asio::cancellation_type::all);
  send();
  io.poll();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(is_cancelled(*outcome));
  EXPECT_TRUE(holds(rx.try_recv(), 1));
}

TEST(Select, ReceiveCancelledAfterItTookAMessageStillDeliversIt) {
  auto [tx, rx] = mpsc::channel<int>();
  check_cancellation_after_the_take(rx, [&] { ASSERT_TRUE(tx.send(1)); });
  auto [btx, brx] = broadcast::channel<int>(4);
  check_cancellation_after_the_take(brx, [&] { ASSERT_TRUE(btx.send(1)); });
}

TEST(Select, ReceiveCancelledBeforeAnythingArrivedTakesNothing) {
  auto [tx, rx] = mpsc::channel<int>();
  check_cancellation_before_the_take(rx, [&] { ASSERT_TRUE(tx.send(1)); });
  auto [btx, brx] = broadcast::channel<int>(4);
  check_cancellation_before_the_take(brx, [&] { ASSERT_TRUE(btx.send(1)); });
}

TEST(Select, StartsAtARandomBranch) {
  constexpr int rounds = 64;
  auto [a_tx, a] = mpsc::channel<int>();
  auto [b_tx, b] = mpsc::channel<int>();
  for (int i = 0; i < rounds; ++i) {
    ASSERT_TRUE(a_tx.send(i));
    ASSERT_TRUE(b_tx.send(i));
  }
  // One worker: branches that are ready at once complete in the order they were started.
  Runtime rt = test_support::make_runtime(1);
  auto firsts = rt.block_on([](auto& a, auto& b) -> asio::awaitable<std::array<int, 2>> {
    std::array<int, 2> first{0, 0};
    for (int i = 0; i < rounds; ++i) {
      auto s = co_await select(a.async_recv(deferred), b.async_recv(deferred));
      EXPECT_TRUE(holds(std::get<0>(s.results), i));
      EXPECT_TRUE(holds(std::get<1>(s.results), i));
      ++first[s.order[0]];
    }
    co_return first;
  }(a, b));
  EXPECT_GT(firsts[0], 0);
  EXPECT_GT(firsts[1], 0);
}

TEST(Select, ShutdownSignalEndsALoopOverAQueue) {
  auto [tx, rx] = mpsc::channel<int>();
  auto [stop_tx, stop_rx] = watch::channel();
  Runtime rt = test_support::make_runtime(2);
  auto loop = asio::co_spawn(
      rt.executor(),
      [](mpsc::Receiver<int>& rx, watch::Receiver& stop) -> asio::awaitable<int> {
        int received = 0;
        for (;;) {
          auto s = co_await select(rx.async_recv(deferred), stop.async_changed(deferred));
          if (std::get<0>(s.results)) ++received;
          if (fails_with(std::get<1>(s.results), RecvError::closed())) {
            while (rx.try_recv()) ++received;  // what arrived before the signal
            co_return received;
          }
        }
      }(rx, stop_rx),
      asio::use_future);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.send(i));
  { auto gone = std::move(stop_tx); }
  EXPECT_EQ(loop.get(), 3);
}

TEST(Select, LockBranchCancelledBeforeItsTurnDoesNotKeepTheLock) {
  Mutex<int> mutex(0);
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  auto [tx, rx] = mpsc::channel<int>();
  ASSERT_TRUE(tx.send(5));
  Runtime rt = test_support::make_runtime(2);
  auto s = rt.block_on(select(mutex.async_lock(deferred), rx.async_recv(deferred)));
  EXPECT_FALSE(std::get<0>(s.results));  // empty guard: it never got the lock
  EXPECT_TRUE(holds(std::get<1>(s.results), 5));
  held.unlock();
  EXPECT_TRUE(mutex.try_lock());
}

TEST(Select, LockBranchThatGotTheLockDeliversItsGuard) {
  Mutex<int> mutex(0);
  auto [tx, rx] = mpsc::channel<int>();
  ASSERT_TRUE(tx.send(5));
  Runtime rt = test_support::make_runtime(1);
  auto s = rt.block_on(select(mutex.async_lock(deferred), rx.async_recv(deferred)));
  ASSERT_TRUE(std::get<0>(s.results));
  EXPECT_TRUE(holds(std::get<1>(s.results), 5));
  EXPECT_FALSE(mutex.try_lock());
  std::get<0>(s.results).unlock();
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace platform::runtime
