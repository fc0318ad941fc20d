/*
 * Tests SerialTransport against a simulated serial device. The cases cover refused port names, a
 * link that was never connected, a full write, read and disconnect round trip, a read timeout, a
 * second connect, and failed opens. Every test makes its transport through link() on the runtime's
 * blocking executor. It drives each coroutine to completion with run(), which blocks the test
 * thread on the runtime. log_ captures what the transport logs so that tests can check the exact
 * messages.
 */
#include "transport/serial.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "sim/serial_device.hpp"

namespace orvane::transport {
namespace {

using namespace std::chrono_literals;
using config::TransportError;

class SerialTransportTest : public ::testing::Test {
 protected:
  SerialTransportTest()
      : runtime_(platform::runtime::Runtime::build({.worker_threads = 2, .blocking_threads = 2})
                     .value()) {}

  // The 300 ms default bounds each read, and ReadThatTimesOutClosesThePort depends on that bound
  // to end a read the device can never fill.
  SerialTransport link(std::chrono::milliseconds timeout = 300ms) {
    return SerialTransport::with_config(runtime_.blocking_executor(), 921600, timeout);
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    // This blocks until the coroutine finishes, so each test step runs strictly in order.
    return runtime_.block_on(std::move(task));
  }

  // It is declared before runtime_, so it is constructed first and destroyed after the runtime and
  // its threads.
  platform::log::Capture log_;
  platform::runtime::Runtime runtime_;
};

TEST_F(SerialTransportTest, ConnectWithoutPortNameIsRefused) {
  auto serial = link();
  // An absent name and an empty name must both be refused with the same message.
  for (std::optional<std::string> name :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto connected = run(serial.connect(name));
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().display(), "unable to connect to Serial (Port name required)");
  }
}

TEST_F(SerialTransportTest, NeverConnectedLinkIsDisconnectedAndQuiet) {
  auto serial = link();
  auto written = run(serial.write({1, 2}));
  auto read = run(serial.read_exact(4));
  run(serial.disconnect());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), TransportError(TransportError::Disconnected));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), TransportError(TransportError::Disconnected));
  EXPECT_FALSE(run(serial.is_connected()));
  // A link that was never connected logs nothing, even for write, read and disconnect.
  EXPECT_TRUE(log_.messages().empty());
  EXPECT_EQ(serial.get_device_id(), "");
}

TEST_F(SerialTransportTest, ConnectedLinkWritesReadsAndDisconnectsOnce) {
  sim::SerialDevice device({.info_pages = 0x01020304, .frames = {}});
  ASSERT_TRUE(device.ready());
  auto serial = link();
  ASSERT_TRUE(run(serial.connect(device.path())));
  EXPECT_TRUE(run(serial.is_connected()));
  // The device id is the path after its last '/', so a path such as "/dev/pts/3" gives "3".
  EXPECT_EQ(serial.get_device_id(), device.path().substr(device.path().rfind('/') + 1));
  ASSERT_TRUE(run(serial.write({0x6C})));
  auto info = run(serial.read_exact(64));
  ASSERT_TRUE(info);
  // The reply begins with the bytes of info_pages in order, 1, 2, 3, 4, followed by a zero.
  EXPECT_EQ(std::vector<std::uint8_t>(info->begin(), info->begin() + 5),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 0}));
  run(serial.disconnect());
  // The second disconnect must be a no-op, because the log below expects exactly one disconnect
  // message.
  run(serial.disconnect());
  EXPECT_TRUE(device.wait_closed());
  EXPECT_EQ(serial.port_name(), "");
  EXPECT_EQ(log_.messages("orvane::transport::serial"),
            (std::vector<std::string>{"Connected to serial port: " + device.path(),
                                      "Disconnecting from serial port: " + device.path()}));
}

TEST_F(SerialTransportTest, ReadThatTimesOutClosesThePort) {
  // The device sends its 64-byte record, of which the link asks more than there is.
  sim::SerialDevice device({.info_pages = 7, .frames = {}});
  auto serial = link();
  ASSERT_TRUE(run(serial.connect(device.path())));
  ASSERT_TRUE(run(serial.write({0x6C})));
  // The device sends only 64 bytes, so asking for 100 runs into the timeout. That timeout fails
  // the read with ReadFailed and also closes the port.
  auto read = run(serial.read_exact(100));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), TransportError(TransportError::ReadFailed));
  EXPECT_FALSE(run(serial.is_connected()));
  EXPECT_EQ(serial.port_name(), "");
  EXPECT_TRUE(device.wait_closed());
}

TEST_F(SerialTransportTest, SecondConnectClosesTheFirstPort) {
  sim::SerialDevice first({.info_pages = 1, .frames = {}});
  sim::SerialDevice second({.info_pages = 1, .frames = {}});
  auto serial = link();
  ASSERT_TRUE(run(serial.connect(first.path())));
  ASSERT_TRUE(run(serial.write({0x6C})));
  // Connecting while already connected closes the first port before the second one takes over
  // port_name().
  ASSERT_TRUE(run(serial.connect(second.path())));
  EXPECT_TRUE(first.wait_closed());
  EXPECT_EQ(serial.port_name(), second.path());
}

struct OpenFailure {
  const char* name;
  bool locked;  // else the port does not exist
};

class SerialOpenFailure : public SerialTransportTest,
                          public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(SerialOpenFailure, NamesThePortAndTheReason) {
  sim::SerialDevice device({.info_pages = 1, .frames = {}});
  std::optional<sim::PortLock> lock;
  std::string path = "/dev/orvane-no-such-port";
  std::string reason = "Port open error: No such file or directory (os error 2)";
  if (GetParam().locked) {
    path = device.path();
    // The lock is held on the simulated device's path for the rest of the test, so the transport's
    // exclusive open fails.
    lock.emplace(path);
    ASSERT_TRUE(lock->held());
    reason = "Port open error: Unable to acquire exclusive lock on serial port";
  }
  auto serial = link();
  auto connected = run(serial.connect(path));
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), TransportError::connection_failed(path, reason));
  EXPECT_FALSE(run(serial.is_connected()));
}

// Each case's name field becomes its test name, giving
// Cases/SerialOpenFailure.NamesThePortAndTheReason/Missing, for example.
INSTANTIATE_TEST_SUITE_P(Cases, SerialOpenFailure,
                         ::testing::Values(OpenFailure{"Missing", false},
                                           OpenFailure{"LockedByAnotherProcess", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::transport
