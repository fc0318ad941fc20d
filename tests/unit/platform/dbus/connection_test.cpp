/*
 * Tests the D-Bus Connection against private bus daemons started by sim::PrivateBus. On such a
 * bus, sim::FakeBluez answers the Sleep calls built by sleep_call, whose reply can be held back.
 * The tests cover opening, including a system bus read from the environment at every open, and
 * calls that fail for lack of an owner, time out, or complete when the connection closes or the
 * daemon goes away. They also cover awaitable calls that resume on the caller's executor, and
 * signal subscriptions filtered by match rules and delivered in order. open_at and sleep_call
 * report a test failure when their step fails.
 */
#include "platform/dbus/connection.hpp"

#include <gtest/gtest.h>

#include <asio/use_awaitable.hpp>
#include <future>
#include <mutex>
#include <thread>

#include "sim/fake_bluez.hpp"
#include "sim/private_bus.hpp"
#include "support/expected.hpp"
#include "support/run_async.hpp"

namespace platform::dbus {
namespace {

using namespace std::chrono_literals;

// On failure the message is printed with the failed EXPECT and nullptr is returned, so callers
// assert on the pointer.
std::shared_ptr<Connection> open_at(const std::string& address) {
  auto connection = Connection::open(Bus::at(address));
  EXPECT_TRUE(connection) << (connection ? "" : connection.error().message());
  return connection ? *connection : nullptr;
}

// The millisecond count is appended as a uint32 argument to the simulated Sleep method.
Message sleep_call(std::uint32_t ms) {
  auto message =
      Message::method_call("org.orvane.Sim", "/org/orvane/sim", "org.orvane.Sim", "Sleep");
  EXPECT_TRUE(message && message->append(Value(ms)));
  return *message;
}

TEST(Connection, NoDaemonAtTheAddressIsAnError) {
  // The error message must name the socket path that could not be reached.
  auto connection = Connection::open(Bus::at("unix:path=/nonexistent/orvane-test-socket"));
  ASSERT_FALSE(connection);
  EXPECT_NE(connection.error().message().find("/nonexistent/orvane-test-socket"), std::string::npos)
      << connection.error().message();
}

// libdbus reads DBUS_SYSTEM_BUS_ADDRESS once per process; the system bus must follow the
// variable at every open, or a second private bus would never be reached.
TEST(Connection, SystemBusFollowsTheVariableAtEveryOpen) {
  // Each round starts a new daemon at a new address. The second round only connects if the address
  // is read again at that open.
  for (int round = 0; round < 2; ++round) {
    sim::PrivateBus bus;
    ASSERT_TRUE(bus.ok()) << bus.error();
    sim::ScopedSystemBus system(bus.address());
    auto connection = Connection::open(Bus::system());
    ASSERT_TRUE(connection) << "round " << round << ": " << connection.error().message();
    // Unique names that a bus daemon assigns begin with ':', so this shows a daemon accepted the
    // connection.
    EXPECT_TRUE((*connection)->unique_name().starts_with(":")) << (*connection)->unique_name();
  }
}

TEST(Connection, CallToANameWithoutOwnerFailsAtOnce) {
  sim::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  auto connection = open_at(bus.address());
  ASSERT_TRUE(connection);
  auto message = Message::method_call("org.bluez", "/", "org.freedesktop.DBus.ObjectManager",
                                      "GetManagedObjects");
  ASSERT_TRUE(message);
  // Nothing owns the name on this bus. The error is service-unknown rather than a timeout after 10
  // s.
  auto reply = connection->call_blocking(*message, 10s);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().is_service_unknown()) << reply.error().message();
}

TEST(Connection, SignalsReachOnlyMatchingSubscribersInOrder) {
  sim::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  auto receiver = open_at(bus.address());
  auto sender = open_at(bus.address());
  ASSERT_TRUE(receiver && sender);

  // Handlers run off the test thread, so ticks is guarded by the mutex and completion is signalled
  // through a promise.
  std::mutex mutex;
  std::vector<std::int32_t> ticks;
  std::promise<void> sentinel;
  // Only signals from this sender, on path /a, with this interface and member, may reach the first
  // handler.
  MatchRule rule;
  rule.sender = sender->unique_name();
  rule.path = "/a";
  rule.interface = "org.example.Test";
  rule.member = "Tick";
  auto subscription = receiver->subscribe(rule, [&](const Message& signal) {
    auto args = signal.arguments();
    ASSERT_TRUE(args && args->size() == 1);
    std::lock_guard lock(mutex);
    ticks.push_back(*args->front().get_if<std::int32_t>());
  });
  rule.member = "Done";
  // Done is sent after every Tick. Once its handler fires, every earlier matching Tick has been
  // handled, provided delivery keeps order.
  auto done = receiver->subscribe(rule, [&](const Message&) { sentinel.set_value(); });
  // The subscriptions reach the daemon before anything this connection sends later, so a
  // call round trip makes sure both are in place.
  auto ping = [] {
    // GetId goes to the bus daemon itself, so it is always answered.
    return *Message::method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetId");
  };
  ASSERT_TRUE(receiver->call_blocking(ping(), 5s));

  auto emit = [&](const char* path, const char* member, std::int32_t value) {
    auto signal = Message::signal(path, "org.example.Test", member);
    ASSERT_TRUE(signal && signal->append(Value(value)));
    sender->send(std::move(*signal));  // handed over whole: only the bus thread holds it
  };
  // Each of the 500 matching ticks is interleaved with one signal on another path and one with
  // another member, and neither must get through.
  for (std::int32_t i = 0; i < 500; ++i) {
    emit("/a", "Tick", i);
    emit("/b", "Tick", -1);  // other object
    emit("/a", "Tock", -2);  // other member
  }
  emit("/a", "Done", 0);
  ASSERT_EQ(sentinel.get_future().wait_for(10s), std::future_status::ready);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(ticks.size(), 500u);
    // The values must arrive exactly in sending order, 0 through 499.
    for (std::int32_t i = 0; i < 500; ++i) ASSERT_EQ(ticks[i], i);
  }

  // After a reset the handler is never called again.
  subscription.reset();
  // The new Done subscription is made, and a round trip confirms it, before the first one is
  // dropped. The old promise is already set, and setting it again would throw.
  std::promise<void> second;
  auto done_again = receiver->subscribe(rule, [&](const Message&) { second.set_value(); });
  ASSERT_TRUE(receiver->call_blocking(ping(), 5s));
  done.reset();
  // This Tick is sent after its subscription was reset and must not be counted.
  emit("/a", "Tick", 1000);
  emit("/a", "Done", 0);
  // Done arriving means the Tick sent before it has had its chance to be delivered, so an
  // unchanged count of 500 shows the reset handler stayed silent.
  ASSERT_EQ(second.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(ticks.size(), 500u);
}

TEST(Connection, CallsTimeOutAndAwaitableCallsResumeOnTheCallersExecutor) {
  sim::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  sim::FakeBluez fake(bus.address());
  ASSERT_TRUE(fake.ok()) << fake.error();
  auto connection = open_at(bus.address());
  ASSERT_TRUE(connection);

  // A 3000 ms Sleep with a 200 ms limit fails as a timeout. The message names the interface, the
  // method and the limit.
  auto slow = connection->call_blocking(sleep_call(3000), 200ms);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().is_timeout()) << slow.error().message();
  EXPECT_EQ(slow.error().message(),
            "org.freedesktop.DBus.Error.TimedOut: no reply to org.orvane.Sim.Sleep within 200 ms");

  // The reply arrives on the connection's bus thread, yet the coroutine must continue on the
  // io_context executor it awaited from.
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto reply = co_await connection->async_call(sleep_call(10), 5s, asio::use_awaitable);
    EXPECT_TRUE(test_support::succeeded(reply));
    EXPECT_FALSE(connection->on_bus_thread());
    EXPECT_TRUE(executor.target<asio::io_context::executor_type>()->running_in_this_thread());
  });
}

TEST(Connection, ClosingCompletesOutstandingCalls) {
  sim::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  sim::FakeBluez fake(bus.address());
  ASSERT_TRUE(fake.ok()) << fake.error();
  auto connection = open_at(bus.address());
  ASSERT_TRUE(connection);

  std::promise<Expected<Message, Error>> outcome;
  // The callback takes the reply or the error and stores it in the promise.
  connection->call(sleep_call(10000), 60s,
                   [&](Expected<Message, Error> reply) { outcome.set_value(std::move(reply)); });
  // The test's pointer to the connection is dropped here. The pending callback must already have
  // run with a disconnected error when this returns, which the zero wait checks.
  connection.reset();
  auto future = outcome.get_future();
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  auto reply = future.get();
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().is_disconnected()) << reply.error().message();
}

TEST(Connection, LosingTheDaemonFailsCallsInsteadOfHanging) {
  auto bus = std::make_unique<sim::PrivateBus>();
  ASSERT_TRUE(bus->ok()) << bus->error();
  auto fake = std::make_unique<sim::FakeBluez>(bus->address());
  ASSERT_TRUE(fake->ok()) << fake->error();
  auto connection = open_at(bus->address());
  ASSERT_TRUE(connection);
  std::promise<Expected<Message, Error>> outcome;
  connection->call(sleep_call(10000), 60s,
                   [&](Expected<Message, Error> reply) { outcome.set_value(std::move(reply)); });
  // Destroying the daemon while a 60 s call is pending must fail the call within the 10 s wait.
  bus.reset();  // the daemon goes away under the pending call
  auto future = outcome.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(future.get());
  // The connection notices the loss on its own. This polls for up to about two seconds, 200 times
  // 10 ms.
  for (int i = 0; i < 200 && connection->is_connected(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(connection->is_connected());
  // Once disconnected, a new call fails with a disconnected error instead of waiting out its 5 s
  // limit.
  auto after = connection->call_blocking(sleep_call(1), 5s);
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().is_disconnected()) << after.error().message();
}

}  // namespace
}  // namespace platform::dbus
