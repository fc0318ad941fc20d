/*
 * Tests a broadcast channel of bounded capacity. Every receiver sees, in order, each message sent
 * after it subscribed. A receiver that falls more than the capacity behind gets one lagged(n)
 * error with the exact number missed, then resumes at the oldest message still held. Receiving can
 * be tried without blocking, block on a plain thread, or be awaited in a coroutine. The last
 * sender leaving wakes every waiting receiver, and closed is reported only once a receiver has
 * drained. Messages hold shared pointers, so the tests can see when the channel releases its
 * copies.
 */
#include "platform/runtime/broadcast.hpp"

#include <gtest/gtest.h>

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/oneshot.hpp"
#include "support/case_name.hpp"
#include "support/runtime.hpp"

namespace platform::runtime::broadcast {
namespace {

using test_support::fails_with;
using test_support::holds;

// lost is sent minus capacity when that is positive, and first_kept is lost + 1; for example,
// capacity 3 with 10 sent gives lost 7 and first kept 8.
struct LagCase {
  const char* name;
  std::size_t capacity;
  int sent;
  std::uint64_t lost;  // 0: no lag
  int first_kept;
};

class BroadcastLag : public ::testing::TestWithParam<LagCase> {};

TEST_P(BroadcastLag, ReportsTheExactLossOnceThenTheOldestHeld) {
  const LagCase c = GetParam();
  auto [tx, rx] = channel<int>(c.capacity);
  for (int i = 1; i <= c.sent; ++i) ASSERT_TRUE(tx.send(i));
  // With no loss, the first try_recv already returns a value, so the lag check is skipped.
  if (c.lost > 0) {
    EXPECT_TRUE(fails_with(rx.try_recv(), RecvError::lagged(c.lost)));
  }
  // The lag is told once, and the very next receive returns a value.
  for (int i = c.first_kept; i <= c.sent; ++i) EXPECT_TRUE(holds(rx.try_recv(), i));
  // tx is still alive, so a drained receiver reports empty rather than closed.
  EXPECT_TRUE(fails_with(rx.try_recv(), RecvError::empty()));
}

INSTANTIATE_TEST_SUITE_P(Cases, BroadcastLag,
                         ::testing::Values(LagCase{"full_with_nothing_lost", 4, 4, 0, 1},
                                           LagCase{"one_over", 4, 5, 1, 2},
                                           LagCase{"far_behind", 3, 10, 7, 8},
                                           LagCase{"capacity_one", 1, 3, 2, 3},
                                           LagCase{"large_ring", 128, 300, 172, 173}),
                         test_support::CaseName());

TEST(Broadcast, ReceiversLagIndependently) {
  auto [tx, slow] = channel<int>(2);
  auto fast = tx.subscribe();
  for (int i = 1; i <= 4; ++i) {
    ASSERT_TRUE(tx.send(i));
    EXPECT_TRUE(holds(fast.try_recv(), i));
  }
  // slow never read, so with capacity 2 and four sends, values 1 and 2 were overwritten; fast read
  // each value as it came and lost nothing.
  EXPECT_TRUE(fails_with(slow.try_recv(), RecvError::lagged(2)));
  EXPECT_TRUE(holds(slow.try_recv(), 3));
}

TEST(Broadcast, ALossSkippedAheadIsNotToldAgain) {
  auto [tx, rx] = channel<int>(2);
  EXPECT_EQ(rx.skip_lost(), 0u);
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(tx.send(i));
  // With capacity 2, five sends overwrote 1 to 3; skip_lost moves past them and returns 3, so a
  // second call has nothing left to skip.
  EXPECT_EQ(rx.skip_lost(), 3u);
  EXPECT_EQ(rx.skip_lost(), 0u);
  ASSERT_TRUE(tx.send(6));
  // 4 was overwritten meanwhile: only that loss is left to tell.
  EXPECT_TRUE(fails_with(rx.try_recv(), RecvError::lagged(1)));
  EXPECT_TRUE(holds(rx.try_recv(), 5));
  EXPECT_TRUE(holds(rx.try_recv(), 6));
}

TEST(Broadcast, AsyncReceiverLearnsItsLossToo) {
  auto [tx, rx] = channel<int>(2);
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(tx.send(i));
  // block_on runs the coroutine to its end on a two-thread runtime and returns its result, so rx,
  // taken by reference, outlives it.
  Runtime rt = test_support::make_runtime(2);
  auto received = rt.block_on([](Receiver<int>& rx) -> asio::awaitable<std::vector<int>> {
    std::vector<int> seen;
    auto first = co_await rx.recv();
    EXPECT_TRUE(fails_with(first, RecvError::lagged(3)));
    for (int i = 0; i < 2; ++i) seen.push_back(*(co_await rx.recv()));
    co_return seen;
  }(rx));
  EXPECT_EQ(received, (std::vector<int>{4, 5}));
}

TEST(Broadcast, ClosedOnlyAfterEverySenderIsGoneAndTheReceiverDrained) {
  auto [tx, rx] = channel<int>(8);
  std::optional<Sender<int>> first(std::move(tx));
  // Copying a Sender makes a second sender, and the channel closes only when both are gone.
  std::optional<Sender<int>> second(*first);
  ASSERT_TRUE(first->send(1));
  first.reset();
  EXPECT_TRUE(holds(rx.try_recv(), 1));
  EXPECT_TRUE(fails_with(rx.try_recv(), RecvError::empty()));  // one sender is left
  ASSERT_TRUE(second->send(2));
  ASSERT_TRUE(second->send(3));
  second.reset();
  EXPECT_TRUE(holds(rx.try_recv(), 2));
  // blocking_recv returns at once while messages remain, even with no sender left.
  EXPECT_TRUE(holds(rx.blocking_recv(), 3));
  // Only once the receiver is drained does it report closed instead of blocking.
  EXPECT_TRUE(fails_with(rx.blocking_recv(), RecvError::closed()));
  EXPECT_TRUE(fails_with(rx.try_recv(), RecvError::closed()));
}

TEST(Broadcast, WaitingReceiversAreWokenByTheLastSenderLeaving) {
  auto [tx, rx] = channel<int>(8);
  auto other = tx.subscribe();
  auto on_thread = rx.resubscribe();
  Runtime rt = test_support::make_runtime(2);
  auto waiter = [](Receiver<int>& rx) -> asio::awaitable<Receiver<int>::Result> {
    co_return co_await rx.recv();
  };
  // a and b wait in coroutines on the runtime, and c blocks on its own thread; the scoped Sender
  // below then destroys the only sender.
  auto a = asio::co_spawn(rt.executor(), waiter(rx), asio::use_future);
  auto b = asio::co_spawn(rt.executor(), waiter(other), asio::use_future);
  std::optional<Receiver<int>::Result> c;
  std::thread plain([&] { c = on_thread.blocking_recv(); });
  { Sender<int> gone(std::move(tx)); }
  // join can only return because the last sender leaving woke the blocking receiver.
  plain.join();
  EXPECT_TRUE(fails_with(a.get(), RecvError::closed()));
  EXPECT_TRUE(fails_with(b.get(), RecvError::closed()));
  EXPECT_TRUE(fails_with(*c, RecvError::closed()));
}

TEST(Broadcast, NewReceiversSeeOnlyLaterMessages) {
  auto [tx, rx] = channel<int>(8);
  ASSERT_TRUE(tx.send(1));
  auto subscribed = tx.subscribe();
  auto resubscribed = rx.resubscribe();
  ASSERT_TRUE(tx.send(2));
  EXPECT_TRUE(holds(subscribed.try_recv(), 2));
  EXPECT_TRUE(holds(resubscribed.try_recv(), 2));
  EXPECT_TRUE(fails_with(subscribed.try_recv(), RecvError::empty()));
  EXPECT_TRUE(holds(rx.try_recv(), 1));
  EXPECT_TRUE(holds(rx.try_recv(), 2));
}

TEST(Broadcast, SendWithoutReceiversFailsAndGivesTheValueBack) {
  auto [tx, rx] = channel<std::string>(4);
  EXPECT_EQ(tx.receiver_count(), 1u);
  auto second = rx.resubscribe();
  // On success, send returns how many receivers the message reached.
  EXPECT_EQ(*tx.send("to both"), 2u);
  { auto gone = std::move(rx); }
  { auto gone = std::move(second); }
  EXPECT_EQ(tx.receiver_count(), 0u);
  auto sent = tx.send("nobody");
  ASSERT_FALSE(sent);
  // On failure, the error carries the value back to the caller.
  EXPECT_EQ(sent.error().value, "nobody");
  // A receiver subscribed afterwards does not see the failed message.
  auto late = tx.subscribe();
  EXPECT_TRUE(fails_with(late.try_recv(), RecvError::empty()));
}

// A message is a shared resource that every copy keeps alive; `alive` tells whether any
// copy (the channel's included) still exists.
struct Tracked {
  explicit Tracked(std::shared_ptr<int> resource) : resource(std::move(resource)) {}
  std::shared_ptr<int> resource;
};

TEST(Broadcast, MessageIsReleasedOnceEveryReceiverHasPassedIt) {
  auto [tx, a] = channel<Tracked>(8);
  auto b = tx.subscribe();
  auto c = tx.subscribe();
  auto resource = std::make_shared<int>(7);
  std::weak_ptr<int> alive = resource;
  ASSERT_TRUE(tx.send(Tracked(std::move(resource))));

  { auto copy = a.try_recv(); }
  EXPECT_FALSE(alive.expired());  // b and c have not read it
  { auto gone = std::move(c); }   // a receiver that leaves gives up its share
  EXPECT_FALSE(alive.expired());
  {
    auto last = b.try_recv();
    ASSERT_TRUE(last);
    EXPECT_FALSE(alive.expired());  // held by the copy just read, no longer by the channel
  }
  EXPECT_TRUE(alive.expired());
}

TEST(Broadcast, OverwrittenMessageIsReleasedAtOnce) {
  auto [tx, rx] = channel<Tracked>(1);
  auto resource = std::make_shared<int>(1);
  std::weak_ptr<int> alive = resource;
  ASSERT_TRUE(tx.send(Tracked(std::move(resource))));
  // With capacity 1, the second send overwrites the only slot and destroys the first message, even
  // though rx never read it.
  ASSERT_TRUE(tx.send(Tracked(nullptr)));
  EXPECT_TRUE(alive.expired());
}

TEST(Broadcast, ReplySlotInAMessageSaysNoReplyOnceEveryReceiverDroppedIt) {
  // The shape of a request: a message carrying a shared one-shot reply sender.
  using Slot = std::shared_ptr<oneshot::Sender<int>>;
  auto [tx, first] = channel<Slot>(4);
  auto second = tx.subscribe();
  auto [reply_tx, reply_rx] = oneshot::channel<int>();
  // The reply sender is shared, so only the last copy to go, the channel's own included, drops it.
  ASSERT_TRUE(tx.send(std::make_shared<oneshot::Sender<int>>(std::move(reply_tx))));

  { auto ignored = first.try_recv(); }
  EXPECT_TRUE(fails_with(reply_rx.try_recv(), RecvError::empty()));  // second still holds it
  { auto gone = std::move(second); }
  // Dropping second releases the last reference, so the oneshot sees its sender gone and reports
  // closed.
  EXPECT_TRUE(fails_with(reply_rx.blocking_recv(), RecvError::closed()));
}

TEST(Broadcast, PlainThreadsAndCoroutinesReceiveEverythingInOrder) {
  constexpr int count = 2000;
  auto [tx, rx] = channel<int>(count);  // large enough that nobody lags
  std::vector<Receiver<int>> receivers;
  for (int i = 0; i < 4; ++i) receivers.push_back(rx.resubscribe());
  std::vector<Receiver<int>> threaded;
  for (int i = 0; i < 2; ++i) threaded.push_back(rx.resubscribe());

  Runtime rt = test_support::make_runtime(4);
  auto drain = [](Receiver<int>& r) -> asio::awaitable<bool> {
    // Each receiver must see 0 to count-1 in order and then closed; any gap, reordering or lag
    // makes it fail.
    for (int expected = 0;; ++expected) {
      auto got = co_await r.recv();
      // closed comes only after the producer's sender is destroyed, and expected == count shows
      // that nothing was missed.
      if (!got) co_return got.error() == RecvError::closed() && expected == count;
      if (*got != expected) co_return false;
    }
  };
  std::vector<std::future<bool>> coroutines;
  for (auto& r : receivers)
    coroutines.push_back(asio::co_spawn(rt.executor(), drain(r), asio::use_future));
  std::vector<int> thread_ok(threaded.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < threaded.size(); ++t) {
    // vector<int> rather than vector<bool> gives each thread a separate object to write, because
    // vector<bool> packs its elements into shared words.
    threads.emplace_back([&ok = thread_ok[t], &r = threaded[t]] {
      for (int expected = 0;; ++expected) {
        auto got = r.blocking_recv();
        if (!got) {
          ok = got.error() == RecvError::closed() && expected == count;
          return;
        }
        if (*got != expected) return;
      }
    });
  }
  // The sender moves into the producer and is destroyed when that thread finishes, which closes
  // the channel for every receiver.
  std::thread producer([sender = std::move(tx)] {
    for (int i = 0; i < count; ++i) EXPECT_TRUE(sender.send(i));
  });
  producer.join();
  for (auto& t : threads) t.join();
  for (auto& c : coroutines) EXPECT_TRUE(c.get());
  EXPECT_EQ(thread_ok, std::vector<int>(threaded.size(), 1));
}

TEST(Broadcast, ReceiverLeavingWithAPendingReceiveCancelsIt) {
  auto [tx, rx] = channel<int>(4);
  asio::io_context io;
  std::optional<Receiver<int>::Result> outcome;
  auto waiting = std::make_optional(std::move(rx));
  // bind_executor puts the completion on io, so it runs only inside io.poll().
  waiting->async_recv(asio::bind_executor(io, [&](Receiver<int>::Result r) { outcome = r; }));
  io.poll();
  EXPECT_FALSE(outcome);
  // Destroying the receiver while a receive is pending completes that receive with cancelled and
  // takes the receiver out of the count.
  waiting.reset();
  io.poll();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(fails_with(*outcome, RecvError::cancelled()));
  EXPECT_EQ(tx.receiver_count(), 0u);
}

// A receive that waits for company: it stays pending until `count` messages wait for it, and
// a loss or a close wakes it whatever the count.
struct OnceWaitingCase {
  const char* name;
  std::size_t capacity;
  std::size_t count;
  int sent_before;            // sent before the receive starts
  int sent_after;             // sent while it is pending, the last one expected to wake it
  bool close;                 // every sender leaves after that
  std::vector<int> outcomes;  // what it completes with, then what try_recv finds; -N: lagged(N)
};

class BroadcastOnceWaiting : public ::testing::TestWithParam<OnceWaitingCase> {};

TEST_P(BroadcastOnceWaiting, CompletesOnlyWithCompanyALossOrAClose) {
  const OnceWaitingCase c = GetParam();
  auto [tx, rx] = channel<int>(c.capacity);
  std::optional<Sender<int>> sender(std::move(tx));
  int next = 1;
  for (int i = 0; i < c.sent_before; ++i) ASSERT_TRUE(sender->send(next++));
  asio::io_context io;
  std::optional<Receiver<int>::Result> outcome;
  rx.async_recv_once_waiting(
      c.count, asio::bind_executor(io, [&](Receiver<int>::Result r) { outcome = r; }));
  io.poll();
  // The check before each send shows that no earlier send woke the receive; only the last send, or
  // the close below, may wake it.
  for (int i = 0; i < c.sent_after; ++i) {
    EXPECT_FALSE(outcome) << "completed before message " << next;
    ASSERT_TRUE(sender->send(next++));
    io.poll();
  }
  if (c.close) sender.reset();
  io.poll();
  ASSERT_TRUE(outcome);
  std::vector<int> seen;
  // note records a value as itself and a lag of N as -N, and asks for more while results are
  // values or lags; empty or closed stops it.
  auto note = [&seen](const Receiver<int>::Result& r) {
    if (r) {
      seen.push_back(*r);
    } else if (r.error().kind == RecvError::Kind::Lagged) {
      seen.push_back(-static_cast<int>(r.error().skipped));
    }
    return r || r.error().kind == RecvError::Kind::Lagged;
  };
  // The completion's result comes first, and try_recv continues from where it left off.
  for (bool more = note(*outcome); more;) more = note(rx.try_recv());
  EXPECT_EQ(seen, c.outcomes);
}

// The count is capped at the capacity, so count 100 with capacity 4 wakes on the fourth send. With
// capacity 2 and five sent, a lag of 3 wakes the receive, and 4 and 5 follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, BroadcastOnceWaiting,
    ::testing::Values(
        OnceWaitingCase{"wakes_at_the_count", 8, 3, 1, 2, false, {1, 2, 3}},
        OnceWaitingCase{"already_there", 8, 2, 3, 0, false, {1, 2, 3}},
        OnceWaitingCase{"count_above_capacity_is_the_capacity", 4, 100, 0, 4, false, {1, 2, 3, 4}},
        OnceWaitingCase{"a_loss_wakes_it", 2, 2, 5, 0, false, {-3, 4, 5}},
        OnceWaitingCase{"a_close_wakes_it_with_what_is_left", 8, 5, 0, 2, true, {1, 2}},
        OnceWaitingCase{"a_close_with_nothing_left", 8, 5, 0, 0, true, {}}),
    test_support::CaseName());

}  // namespace
}  // namespace platform::runtime::broadcast
