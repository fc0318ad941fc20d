// The BLE link against the fake BlueZ: connection, notifications, writes, faults, and the
// registry that keeps two links off one device.
#include "transport/ble_device.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <future>
#include <system_error>

#include "platform/bluez/central.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/select.hpp"
#include "support/ble_fixture.hpp"

namespace orvane::transport {

using namespace test_support;
namespace {

using config::TransportError;

// Shared fixture for the link tests below. Each test builds its own devices in the fake with
// add_device, builds links with new_link, and checks afterwards what the fake was asked to do and
// what was logged.
class BleLink : public BleTest {};

// Through the socket AcquireNotify gives, or, where BlueZ refuses it, through StartNotify.
class BleLinkNotify : public BleTest, public ::testing::WithParamInterface<bool> {};

// Connects by address, checks the descriptor, reads 3000 injected frames in order, checks that one
// write arrives as a command on the RX characteristic, then disconnects and checks that nothing is
// left behind. When the parameter is true, the device refuses AcquireNotify. The link must then
// subscribe with exactly one StartNotify call; otherwise it makes none.
TEST_P(BleLinkNotify, ReadsThousandsOfFramesInOrderAndWritesWithoutResponse) {
  // True selects the StartNotify path, both in the fault given to the device and in the
  // StartNotify count expected.
  const bool refused = GetParam();
  platform::dbus::PropertyMap options{{"Name", Value("Pellion_1001")},
                                      {"ServiceData", sim::service_data("pe_1001")}};
  // The fault rides along as one more device property, next to Name and ServiceData.
  if (refused) options.emplace("Faults", Value::strings({"acquire_notify_refused"}));
  const auto path = add_device("AA:00:00:00:10:01", options);
  // Far more frames than a handful, so that the ordering is checked over a long run of
  // notifications.
  constexpr std::uint32_t count = 3000;
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto link = co_await new_link();
    CO_ASSERT_TRUE(link);
    auto connected = co_await link->connect(std::string("AA:00:00:00:10:01"));
    CO_ASSERT_TRUE(connected);
    EXPECT_TRUE(co_await link->is_connected());
    // The registry is keyed by adapter and device path tail, so a connected link must show up
    // under this key.
    EXPECT_TRUE(co_await registered("hci0/dev_AA_00_00_00_10_01"));
    auto descriptor = co_await link->get_descriptor();
    CO_ASSERT_TRUE(descriptor);
    EXPECT_EQ(*descriptor,
              (DeviceDescriptor{"Pellion_1001", "AA:00:00:00:10:01", ServiceData{"pe_1001"}}));
    EXPECT_TRUE(contains(log_.messages(kBleLogTarget), "Found Vexo service data: pe_1001"));
    // Exactly one StartNotify on the refused path, and none when AcquireNotify succeeds.
    EXPECT_EQ(fake().calls_of("StartNotify").size(), refused ? 1u : 0u);

    std::vector<Bytes> frames;
    for (std::uint32_t i = 0; i < count; ++i) frames.push_back(numbered_frame(i));
    // The injection runs on its own thread while the coroutine reads, so frames keep arriving
    // during the reads. The future is only collected after all the reads have finished.
    auto injected =
        std::async(std::launch::async, [&] { return fake().inject_frames(path, frames); });
    std::uint32_t received = 0;
    for (; received < count; ++received) {
      auto frame = co_await link->read();
      CO_ASSERT_TRUE(frame);
      // Stops at the first mismatch rather than reporting thousands of failures; `received` then
      // counts the frames that matched in order.
      if (*frame != frames[received]) {
        ADD_FAILURE() << "frame " << received << " out of order or changed";
        break;
      }
    }
    EXPECT_EQ(received, count);
    // Waits for the injecting thread and reports the fake's error if the injection itself failed.
    auto done = injected.get();
    EXPECT_TRUE(done) << done.error();

    // Forgets the calls made while connecting, so that the WriteValue count below sees only this
    // one write.
    EXPECT_TRUE(fake().clear_calls());
    const Bytes command{0x01, 0x0B};
    auto written = co_await link->write(command);
    CO_ASSERT_TRUE(written);
    auto writes = fake().calls_of("WriteValue");
    CO_ASSERT_TRUE(writes.size() == 1);
    EXPECT_EQ(writes[0].path, path + "/service000a/char000b");  // RX
    EXPECT_EQ(writes[0].data, command);
    // A write of type "command" is the write without response that the test name refers to.
    EXPECT_EQ(writes[0].options.at("type"), Value("command"));

    // After the disconnect the registry entry is gone, so another link could now take the device.
    co_await link->disconnect();
    EXPECT_FALSE(co_await registered("hci0/dev_AA_00_00_00_10_01"));
    EXPECT_EQ(fake().calls_of("Disconnect").size(), 1u);
    auto after = co_await link->read();
    CO_ASSERT_TRUE(!after);
    EXPECT_EQ(after.error(), TransportError(TransportError::Disconnected));
    EXPECT_EQ(co_await link->get_descriptor(), std::nullopt);
    // A second disconnect on a link that is no longer connected must neither fail nor hang.
    co_await link->disconnect();  // harmless twice
  });
}

// Names the cases after the subscription path they exercise: true gives StartNotify, false gives
// AcquireNotify.
INSTANTIATE_TEST_SUITE_P(Subscriptions, BleLinkNotify, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "StartNotify" : "AcquireNotify");
                         });

// Writes the two-byte command and expects a 227-byte reply. The reply starts with 0xA0, followed
// by the six DeviceInfo bytes the fake device was given.
TEST_F(BleLink, DeviceAnswersAGetDeviceInfoCommand) {
  add_device("AA:00:00:00:10:02",
             {{"Name", Value("pe_1002")}, {"DeviceInfo", Value(Bytes{1, 2, 3, 4, 5, 6})}});
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto link = co_await new_link();
    CO_ASSERT_TRUE(link);
    // Connects by the device's name rather than its address.
    CO_ASSERT_TRUE(co_await link->connect(std::string("pe_1002")));
    const Bytes get_info{0x01, 0x1A};
    CO_ASSERT_TRUE(co_await link->write(get_info));
    auto reply = co_await link->read();
    CO_ASSERT_TRUE(reply && reply->size() == 227);
    EXPECT_EQ(Bytes(reply->begin(), reply->begin() + 7), (Bytes{0xA0, 1, 2, 3, 4, 5, 6}));
    co_await link->disconnect();
  });
}

// A read or a receive of the link's frames that loses a race takes nothing: the frames
// that come later are all read, in order.
TEST_F(BleLink, AbandonedReadLosesNothing) {
  // The device has no faults, so the connection succeeds and every frame injected later should
  // arrive.
  const auto path = add_device("AA:00:00:00:10:03", {{"Name", Value("pe_1003")}});
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto link = co_await new_link();
    CO_ASSERT_TRUE(link);
    // Before a connection the frames have already ended.
    EXPECT_EQ(link->frames().try_recv().error(), platform::runtime::RecvError::closed());
    CO_ASSERT_TRUE(co_await link->connect(std::string("pe_1003")));
    auto executor = co_await asio::this_coro::executor;
    // Three rounds of cancelled reads and cancelled receives come before any frame arrives. If one
    // of them had taken a frame, the reads after the rounds would come up short or out of order.
    for (int round = 0; round < 3; ++round) {
      // A read raced against a timer that wins is cancelled as Asio's operations are.
      asio::steady_timer timer(executor, 20ms);
      // The read runs as its own spawned coroutine, so that losing the race cancels it the way
      // Asio cancels any other operation.
      auto group = asio::experimental::make_parallel_group(
          asio::co_spawn(executor, link->read(), asio::experimental::deferred),
          timer.async_wait(asio::experimental::deferred));
      auto waiting = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
      // The order of completion, the read's exception, the read's value, and the timer's error, in
      // the order the group holds its branches.
      auto [order, error, read, timer_error] = co_await std::move(waiting);
      // Index 1 is the timer: it must finish first because no frame is pending.
      EXPECT_EQ(order[0], 1u);
      CO_ASSERT_TRUE(error);
      try {
        std::rethrow_exception(error);
      } catch (const std::system_error& e) {
        // The losing read ends with operation_aborted. It must not end with a transport error, and
        // it must not consume anything.
        EXPECT_EQ(e.code(), asio::error::operation_aborted);
      }

      // The frames as a branch of a select, losing to a timer.
      asio::steady_timer other(executor, 20ms);
      auto selected = co_await platform::runtime::select(
          link->frames().async_recv(asio::experimental::deferred),
          other.async_wait(asio::experimental::as_tuple(asio::experimental::deferred)));
      // The timer branch wins again, and the frame branch reports cancellation instead of a value.
      EXPECT_EQ(selected.order[0], 1u);
      EXPECT_TRUE(platform::runtime::is_cancelled(std::get<0>(selected.results)));
    }
    const std::vector<Bytes> frames{numbered_frame(1), numbered_frame(2), numbered_frame(3)};
    // Injected only after all the cancelled attempts, so these are the first frames the link ever
    // sees.
    EXPECT_TRUE(fake().inject_frames(path, frames));
    auto first = co_await link->read();
    CO_ASSERT_TRUE(first);
    EXPECT_EQ(*first, frames[0]);
    // The rest through the select, as a session takes them.
    for (std::size_t i = 1; i < frames.size(); ++i) {
      // A 60 s timer that the frame branch must beat, since a frame is already waiting.
      asio::steady_timer never(executor, 60s);
      auto selected = co_await platform::runtime::select(
          link->frames().async_recv(asio::experimental::deferred),
          never.async_wait(asio::experimental::as_tuple(asio::experimental::deferred)));
      auto& frame = std::get<0>(selected.results);
      CO_ASSERT_TRUE(frame);
      EXPECT_EQ(*frame, frames[i]);
    }
    co_await link->disconnect();
  });
}

// The BLE central used to live as long as the process: its D-Bus thread outlived the
// runtime and completed a read still waiting at shutdown into the destroyed runtime.
TEST_F(BleLink, ShutdownWithAReadPendingEndsTheReadFirst) {
  const auto path = add_device("AA:00:00:00:10:04", {{"Name", Value("pe_1004")}});
  // Builds a runtime of its own, so that the test can destroy it and then act on the fake
  // afterwards.
  auto built = platform::runtime::Runtime::build();
  ASSERT_TRUE(built);
  // Kept in an optional so that it can be destroyed explicitly before drop_link is called.
  std::optional<platform::runtime::Runtime> runtime(std::move(*built));
  // Carries the detached read's result out to the test thread. The promise lives in the test's
  // frame, so it outlives the runtime.
  std::promise<platform::Expected<Bytes, TransportError>> pending_read;
  auto outcome = pending_read.get_future();
  // The main task owns the central; the read runs in a task of its own that outlives it.
  const bool connected = runtime->block_on([&]() -> asio::awaitable<bool> {
    // The central lives only as long as this coroutine, so it goes away when block_on returns,
    // while the read is still waiting.
    BleCentral central(quick_options());
    auto link = co_await BleDevice::create(central);
    if (!link || !co_await link->connect(std::string("pe_1004"))) co_return false;
    // The link is taken by value, so that the reader keeps it after the main task ends; the
    // promise is taken by reference.
    auto reader = [](BleDevice link, std::promise<platform::Expected<Bytes, TransportError>>& out)
        -> asio::awaitable<void> { out.set_value(co_await link.read()); };
    asio::co_spawn(co_await asio::this_coro::executor, reader(std::move(*link), pending_read),
                   asio::detached);
    // Gives the read time to start waiting before the main task ends and the central goes away.
    co_await pause(50ms);  // time for the read to start waiting
    co_return true;
  }());
  ASSERT_TRUE(connected);
  // The read must finish on its own within 60 s; it ends because the central is gone.
  ASSERT_EQ(outcome.wait_for(60s), std::future_status::ready);
  const auto read = outcome.get();
  ASSERT_FALSE(read);
  // The pending read ends as a stream with no more data, not as Disconnected.
  EXPECT_EQ(read.error(), TransportError(TransportError::NoNewData));
  // The runtime goes first, so the drop below reaches a process with no runtime left.
  runtime.reset();
  // Nothing of ours listens any more; before, this reached the destroyed runtime.
  EXPECT_TRUE(fake().drop_link(path));
}

// Without the registry check the second link would find the first one's device and be
// refused with "Already connected".
TEST_F(BleLink, ConnectWithoutHandleTakesADeviceNoOtherLinkOwns) {
  // Among three devices, only the link's own choice of a device without a handle is under test.
  // Headphones has neither a pe_ name nor the NUS service UUID.
  add_device("AA:00:00:00:11:01", {{"Name", Value("Headphones")}});
  add_device("AA:00:00:00:11:02", {{"Name", Value("pe_1102")}});
  // Only the UART service gives it away.
  add_device("AA:00:00:00:11:03", {{"UUIDs", Value::strings({std::string(kNusServiceUuid)})}});
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto first = co_await new_link();
    auto second = co_await new_link();
    CO_ASSERT_TRUE(first && second);
    // With no handle, the first link is expected to take the device named pe_1102.
    CO_ASSERT_TRUE(co_await first->connect(std::nullopt));
    EXPECT_EQ(first->peripheral()->identity(), "hci0/dev_AA_00_00_00_11_02");
    // An empty handle behaves like no handle. The device the first link owns is skipped, so the
    // device that advertises only the NUS UUID is taken.
    auto connected = co_await second->connect(std::string());
    CO_ASSERT_TRUE(connected);
    EXPECT_EQ(second->peripheral()->identity(), "hci0/dev_AA_00_00_00_11_03");
    co_await first->disconnect();
    co_await second->disconnect();
  });
}

// One device and two links: the second link is refused while the first owns the device, and it
// stays refused even after the first link is dropped without a disconnect.
TEST_F(BleLink, TwoLinksNeverShareADevice) {
  add_device("AA:00:00:00:12:01", {{"Name", Value("pe_1201")}});
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto first = co_await new_link();
    auto second = co_await new_link();
    CO_ASSERT_TRUE(first && second);
    CO_ASSERT_TRUE(co_await first->connect(std::string("pe_1201")));

    // A fragment of the name is enough to match the device, so the refusal comes from ownership,
    // not from a failed lookup.
    auto refused = co_await second->connect(std::string("1201"));
    CO_ASSERT_TRUE(!refused);
    EXPECT_EQ(refused.error().display(), "unable to connect to 1201 (Already connected)");
    EXPECT_TRUE(contains(log_.messages(kBleLogTarget),
                         "Another handler already uses this handle, cancelling"));
    EXPECT_FALSE(co_await second->is_connected());

    // The owner asking again keeps its connection as it is.
    EXPECT_TRUE(fake().clear_calls());
    // Reconnecting by address to the device the link already owns is a no-op. The fake sees no
    // Connect and no StartNotify call.
    CO_ASSERT_TRUE(co_await first->connect(std::string("AA:00:00:00:12:01")));
    EXPECT_TRUE(contains(log_.messages(kBleLogTarget),
                         "Self is already connected to requested handle, ignoring"));
    EXPECT_TRUE(fake().calls_of("Connect").empty());
    EXPECT_TRUE(fake().calls_of("StartNotify").empty());
    EXPECT_TRUE(co_await first->is_connected());

    // A link dropped without a disconnect keeps the device for itself.
    first.reset();
    auto still_refused = co_await second->connect(std::string("pe_1201"));
    CO_ASSERT_TRUE(!still_refused);
    EXPECT_EQ(still_refused.error().reason(), "Already connected");
  });
}

// The device is already connected through another central. A new link must disconnect it and then
// connect it again, in that order, rather than reuse the stale connection.
TEST_F(BleLink, StaleConnectionIsClearedAndMadeAnew) {
  const auto path = add_device("AA:00:00:00:13:01", {{"Name", Value("pe_1301")}});
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    // Another program (or an earlier run) left the device connected.
    auto other = co_await platform::bluez::Central::open(quick_options());
    CO_ASSERT_TRUE(other);
    CO_ASSERT_TRUE(co_await other->device(path).connect());
    // Clears the calls, so that only the link's own Disconnect and Connect are recorded.
    EXPECT_TRUE(fake().clear_calls());

    auto link = co_await new_link();
    CO_ASSERT_TRUE(link);
    auto connected = co_await link->connect(std::string("pe_1301"));
    CO_ASSERT_TRUE(connected);
    const auto messages = log_.messages(kBleLogTarget);
    EXPECT_TRUE(contains(messages, "Already connected to device, but not in registry."));
    EXPECT_TRUE(contains(messages, "Clearing stale connection before reconnecting"));
    std::vector<std::string> device_calls;
    auto calls = fake().calls();
    CO_ASSERT_TRUE(calls);
    // Keeps only the calls made on this device's path; calls to the adapter or to other objects
    // are ignored.
    for (const auto& call : *calls)
      if (call.path == path) device_calls.push_back(call.member);
    EXPECT_EQ(device_calls, (std::vector<std::string>{"Disconnect", "Connect"}));
    EXPECT_TRUE(co_await link->is_connected());
    co_await link->disconnect();
  });
}

// Runs once for a dropped link and once for a removed device. Each pass adds its own device under
// its own address.
TEST_F(BleLink, LostDeviceEndsTheLinkAfterWhatCameBefore) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "device removed" : "link dropped");
    const std::string address = removed ? "AA:00:00:00:14:02" : "AA:00:00:00:14:01";
    const auto path = add_device(address, {{"Name", Value("pe_14")}});
    test_support::run_coroutine([&]() -> asio::awaitable<void> {
      auto link = co_await new_link();
      CO_ASSERT_TRUE(link);
      CO_ASSERT_TRUE(co_await link->connect(address));
      const std::string identity = link->peripheral()->identity();
      const std::vector<Bytes> frames{numbered_frame(7), numbered_frame(8)};
      EXPECT_TRUE(fake().inject_frames(path, frames));
      // The frames are injected before the loss, so both frames must still be read before the end
      // is reported.
      EXPECT_TRUE(removed ? fake().remove_device(path) : fake().drop_link(path));
      for (const auto& expected : frames) {
        auto frame = co_await link->read();
        CO_ASSERT_TRUE(frame);
        EXPECT_EQ(*frame, expected);
      }
      auto ended = co_await link->read();
      CO_ASSERT_TRUE(!ended);
      // The end of the frames is reported as NoNewData, the same as a pending read at shutdown.
      EXPECT_EQ(ended.error(), TransportError(TransportError::NoNewData));
      // The link keeps its state until it notices, then lets everything go.
      EXPECT_TRUE(co_await registered(identity));
      EXPECT_FALSE(co_await link->is_connected());
      EXPECT_FALSE(co_await registered(identity));
      const Bytes stop{0x01, 0x01};
      // Once the link has let go, writes and reads both fail with Disconnected, not NoNewData.
      auto write = co_await link->write(stop);
      CO_ASSERT_TRUE(!write);
      EXPECT_EQ(write.error(), TransportError(TransportError::Disconnected));
      auto read = co_await link->read();
      CO_ASSERT_TRUE(!read);
      EXPECT_EQ(read.error(), TransportError(TransportError::Disconnected));
    });
  }
}

// Restarts the system bus under a live link. The link must end like one whose device was lost, and
// a new link must connect over a fresh bus connection.
TEST_F(BleLink, ALostSystemBusIsToldAsSuchAndTheNextConnectionUsesANewOne) {
  // Once the system bus was lost, every later connection failed for the rest of the run
  // ("adapter /org/bluez/hci0 not found"): the manager kept its dead bus connection.
  const std::string address = "AA:00:00:00:15:01";
  const platform::dbus::PropertyMap pellion{{"Name", Value("Pellion_1501")},
                                            {"ServiceData", sim::service_data("pe_1501")}};
  add_device(address, pellion);
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto link = co_await new_link();
    CO_ASSERT_TRUE(link);
    CO_ASSERT_TRUE(co_await link->connect(address));
    // The restart takes down every connection to the bus, including the link's central.
    CO_ASSERT_TRUE(env_.restart_bus());
    // The live link learns of the loss as of a lost device.
    auto ended = co_await link->read();
    CO_ASSERT_TRUE(!ended);
    EXPECT_EQ(ended.error(), TransportError(TransportError::NoNewData));
    EXPECT_FALSE(co_await link->is_connected());

    add_device(address, pellion);  // known to the BlueZ on the new bus as well
    auto again = co_await new_link();
    CO_ASSERT_TRUE(again);
    auto connected = co_await again->connect(address);
    EXPECT_TRUE(connected) << connected.error().display();
    co_await again->disconnect();
  });
  // Checked after the coroutine has finished, once the reconnection has logged why it opened a new
  // bus connection.
  EXPECT_TRUE(contains(log_.messages(kBleLogTarget),
                       "Lost the connection to the system bus; connecting to BlueZ anew"));
}

// Service data made only of zero bytes yields a descriptor without service data, and a log line
// listing the bytes.
TEST_F(BleLink, AllZeroServiceDataGivesNoServiceData) {
  add_device("AA:00:00:00:15:01", {{"Name", Value("pe_1501")},
                                   {"ServiceData", sim::service_data(std::string(3, '\0'))}});
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto link = co_await new_link();
    CO_ASSERT_TRUE(link);
    CO_ASSERT_TRUE(co_await link->connect(std::string("pe_1501")));
    auto descriptor = co_await link->get_descriptor();
    CO_ASSERT_TRUE(descriptor);
    EXPECT_EQ(*descriptor, (DeviceDescriptor{"pe_1501", "AA:00:00:00:15:01", std::nullopt}));
    EXPECT_TRUE(contains(log_.messages(kBleLogTarget),
                         "Found Vexo service data in error state (empty/null payload): [0, 0, 0]"));
    co_await link->disconnect();
  });
}

// Each fault of the device gives its exact error; a failed connection leaves nothing
// behind: no registry entry, and the device disconnected once it had been connected.
struct ConnectFault {
  // Name of the fault, set on the device through its Faults property.
  const char* fault;
  // The exact display() text that the failed connect must return.
  const char* error;
  bool disconnected;      // the link disconnected the device after it had connected
  bool runs_out = false;  // a wait is meant to expire: only then are the waits short
};

// Makes gtest print a case by its fault name instead of by the bytes of the struct.
void PrintTo(const ConnectFault& c, std::ostream* out) { *out << c.fault; }

class BleConnectFault : public BleTest, public ::testing::WithParamInterface<ConnectFault> {
 protected:
  // Cases that wait for a timeout run with expiring_options; all others run with quick_options on
  // a single adapter, hci0.
  BleConnectFault()
      : BleTest({"hci0"}, GetParam().runs_out ? expiring_options() : quick_options()) {}
};

// Each connect must fail with its exact text, leave no registry entry and no peripheral, and
// disconnect the device only if the device had been connected.
TEST_P(BleConnectFault, GivesItsErrorAndLeavesNothingBehind) {
  const ConnectFault& c = GetParam();
  add_device("AA:00:00:00:16:01",
             {{"Name", Value("pe_1601")}, {"Faults", Value::strings({c.fault})}});
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto link = co_await new_link();
    CO_ASSERT_TRUE(link);
    auto connected = co_await link->connect(std::string("pe_1601"));
    CO_ASSERT_TRUE(!connected);
    EXPECT_EQ(connected.error().display(), c.error);
    EXPECT_FALSE(co_await registered("hci0/dev_AA_00_00_00_16_01"));
    // A failed connect leaves the link without a peripheral, just as a link that never connected.
    EXPECT_EQ(link->peripheral(), std::nullopt);
    // Exactly one Disconnect for the faults that strike after the device connected, and none for
    // those that strike before.
    EXPECT_EQ(fake().calls_of("Disconnect").size(), c.disconnected ? 1u : 0u);
  });
}

// connect_refused and connect_hangs fail before a connection exists. The other four fail
// afterwards, so the device is disconnected. no_nus and no_notify_flag expect the same text.
INSTANTIATE_TEST_SUITE_P(
    Faults, BleConnectFault,
    ::testing::Values(
        ConnectFault{"connect_refused",
                     "unable to connect to pe_1601 (org.bluez.Error.Failed: "
                     "le-connection-abort-by-local)",
                     false},
        ConnectFault{"connect_hangs",
                     "unable to connect to pe_1601 (org.freedesktop.DBus.Error.TimedOut: no reply "
                     "to org.bluez.Device1.Connect within 300 ms)",
                     false, true},
        ConnectFault{"services_never_resolved",
                     "unable to connect to pe_1601 (unable to connect to  (services of "
                     "/org/bluez/hci0/dev_AA_00_00_00_16_01 not resolved within 300 ms))",
                     true, true},
        ConnectFault{"no_nus",
                     "unable to connect to pe_1601 (unable to connect to  (Device does not have "
                     "NUS service))",
                     true},
        ConnectFault{"no_notify_flag",
                     "unable to connect to pe_1601 (unable to connect to  (Device does not have "
                     "NUS service))",
                     true},
        ConnectFault{"subscribe_fails",
                     "unable to connect to pe_1601 (subscribe timed out (possible pairing "
                     "request))",
                     true}),
    [](const ::testing::TestParamInfo<ConnectFault>& info) {
      // Names each case after its fault.
      return std::string(info.param.fault);
    });

// A missing RX characteristic fails the write but keeps the link up. A failing WriteValue makes
// the link drop the device and its registry entry.
TEST_F(BleLink, WriteFaults) {
  add_device("AA:00:00:00:17:01",
             {{"Name", Value("pe_1701")}, {"Faults", Value::strings({"no_rx"})}});
  // The path is kept so that the fault can be set only after the connection has succeeded.
  const auto failing = add_device("AA:00:00:00:17:02", {{"Name", Value("pe_1702")}});
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    const Bytes command{0x01, 0x0B};
    // No RX characteristic: the write fails, the link stays up.
    auto without_rx = co_await new_link();
    CO_ASSERT_TRUE(without_rx);
    CO_ASSERT_TRUE(co_await without_rx->connect(std::string("pe_1701")));
    auto not_written = co_await without_rx->write(command);
    CO_ASSERT_TRUE(!not_written);
    EXPECT_EQ(not_written.error().display(), "write failed");
    EXPECT_TRUE(contains(log_.messages(kBleLogTarget), "NUS RX characteristic not found"));
    // The link is still connected after a write that failed for lack of an RX characteristic.
    EXPECT_TRUE(co_await without_rx->is_connected());
    co_await without_rx->disconnect();

    // The write itself fails: the link lets the device go.
    auto link = co_await new_link();
    CO_ASSERT_TRUE(link);
    CO_ASSERT_TRUE(co_await link->connect(std::string("pe_1702")));
    // Set after the connect, so that only the write meets the fault.
    EXPECT_TRUE(fake().set_fault(failing, "write_fails"));
    auto failed = co_await link->write(command);
    CO_ASSERT_TRUE(!failed);
    // The write's error reads as if no device were connected, because the link has already let the
    // device go.
    EXPECT_EQ(failed.error().display(), "no device connected");
    EXPECT_TRUE(contains(log_.messages(kBleLogTarget),
                         "BLE write failed: org.bluez.Error.Failed: Write failed"));
    EXPECT_EQ(link->peripheral(), std::nullopt);
    EXPECT_FALSE(co_await registered("hci0/dev_AA_00_00_00_17_02"));
  });
}

}  // namespace
}  // namespace orvane::transport
