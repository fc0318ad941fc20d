/*
 * Tests a notification stream that reads from a shared core. The test pushes notifications into
 * the core and ends it directly, and the stream drains them with try_receive and reports ended and
 * pending. The stream also completes async_wait handlers with a WaitResult. The fixture binds
 * every wait to an io_context, so handlers run only while that context is polled.
 */
#include "platform/bluez/notification_stream.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>
#include <optional>

namespace platform::bluez {
namespace {

// Builds a notification whose value is the single byte n, so tests can tell items apart by value;
// path and uuid never vary.
Notification note(std::uint8_t n) { return Notification{"/char", "uuid", {n}}; }

struct Fixture {
  asio::io_context io;
  std::shared_ptr<detail::StreamCore> core = std::make_shared<detail::StreamCore>();
  // The stream and the test hold the same core, so whatever the test pushes or ends through core
  // is what the stream sees.
  NotificationStream stream{core};

  // Starts a wait and runs the io_context until nothing is left to run.
  std::optional<WaitResult> wait(asio::cancellation_signal* cancel = nullptr,
                                 bool cancel_first = false) {
    std::optional<WaitResult> result;
    // bind_executor routes the completion onto io, so result is set only while io is polled below,
    // never inside async_wait itself.
    auto handler = asio::bind_executor(io, [&](WaitResult r) { result = r; });
    if (cancel)
      stream.async_wait(asio::bind_cancellation_slot(cancel->slot(), handler));
    else
      stream.async_wait(handler);
    // Emitting before polling delivers the cancellation while the wait is still pending; with
    // cancel_first false the slot is bound but nothing is emitted here.
    if (cancel && cancel_first) cancel->emit(asio::cancellation_type::terminal);
    // restart is needed because an earlier poll that ran out of work leaves the io_context
    // stopped, and a stopped context runs no handlers.
    io.restart();
    io.poll();
    return result;
  }
};

TEST(NotificationStream, DeliversEverythingInOrderThenEnds) {
  Fixture f;
  for (std::uint8_t i = 0; i < 5; ++i) f.core->push(note(i));
  f.core->end();
  f.core->push(note(99));  // nothing after the end
  for (std::uint8_t i = 0; i < 5; ++i) {
    // ended stays false while items remain, even though end was already called on the core.
    EXPECT_FALSE(f.stream.ended()) << "items are still queued";
    auto n = f.stream.try_receive();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->value, dbus::Bytes{i});
  }
  // Only the five items pushed before end come out; note(99) never appears.
  EXPECT_FALSE(f.stream.try_receive());
  EXPECT_TRUE(f.stream.ended());
}

TEST(NotificationStream, WaitCompletesOnPushAndOnEnd) {
  Fixture f;
  std::optional<WaitResult> result;
  f.stream.async_wait(asio::bind_executor(f.io, [&](WaitResult r) { result = r; }));
  f.io.poll();
  EXPECT_FALSE(result) << "nothing queued yet";
  f.core->push(note(1));
  f.io.restart();
  f.io.poll();
  EXPECT_EQ(result, WaitResult::ready);
  EXPECT_TRUE(f.stream.try_receive());

  result.reset();
  f.stream.async_wait(asio::bind_executor(f.io, [&](WaitResult r) { result = r; }));
  // A wait already pending when the core ends completes with ended rather than ready.
  f.core->end();
  f.io.restart();
  f.io.poll();
  EXPECT_EQ(result, WaitResult::ended);
}

// A wait raced against something else and abandoned takes nothing from the queue.
TEST(NotificationStream, CancelledWaitLosesNothing) {
  Fixture f;
  asio::cancellation_signal cancel;
  EXPECT_EQ(f.wait(&cancel, /*cancel_first=*/true), WaitResult::cancelled);
  f.core->push(note(7));
  auto n = f.stream.try_receive();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->value, dbus::Bytes{7});
  // A cancellation after completion changes nothing.
  f.core->push(note(8));
  // An item is already queued, so the wait completes ready, and the emit that follows must leave
  // that item in the queue.
  EXPECT_EQ(f.wait(&cancel), WaitResult::ready);
  cancel.emit(asio::cancellation_type::terminal);
  EXPECT_EQ(f.stream.pending(), 1u);
}

TEST(NotificationStream, DefaultStreamHasEnded) {
  // A stream built without a core must behave as one that has already ended and holds nothing.
  NotificationStream stream;
  EXPECT_TRUE(stream.ended());
  EXPECT_FALSE(stream.try_receive());
}

}  // namespace
}  // namespace platform::bluez
