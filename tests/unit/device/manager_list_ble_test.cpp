// `list ble` where nothing can be listed, against the fake BlueZ on a private bus.
#include <gtest/gtest.h>

#include <asio/this_coro.hpp>
#include <string>
#include <vector>

#include "device/manager.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "sim/fake_bluez.hpp"
#include "support/case_name.hpp"
#include "support/run_async.hpp"

// g++ 12: see "Inlined coroutine lambdas" in docs/conventions.md.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvane::device {
namespace {

namespace log = platform::log;
namespace rt = platform::runtime;
using platform::dbus::Value;

struct UnlistableCase {
  std::string name;
  std::vector<std::string> adapters;
  bool bluez_leaves;  // after the BLE manager was made
  std::string warning_start;
};

class ListBleWithoutBluetooth : public ::testing::TestWithParam<UnlistableCase> {};

// With Bluetooth off or BlueZ gone, `list ble` answered the same empty list as a room
// without devices and said nothing of why.
TEST_P(ListBleWithoutBluetooth, RepliesAnEmptyListAndWarnsWhy) {
  sim::BluezEnvironment env(GetParam().adapters);
  ASSERT_TRUE(env.ok()) << env.error();
  ASSERT_TRUE(env.fake().add_device("hci0", "AA:00:00:00:40:01",
                                    {{"Name", Value("Pellion_4001")}, {"Known", Value(true)}}));
  log::Capture log;
  transport::BleCentral ble;
  rt::BlockingPool blocking(1);
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto made = co_await ble.manager();
    CO_ASSERT_TRUE(made);
    if (GetParam().bluez_leaves) env.fake().stop();
    auto [data_tx, data_rx] = rt::broadcast::channel<DataPacket>(16);
    SessionHost host{co_await asio::this_coro::executor, blocking.executor()};
    DeviceManager manager(data_tx, config::DeviceConfigRegistry(), ble, host);
    auto listing = manager.list(repl::ListSource::Ble);
    auto listed = co_await std::move(listing);
    EXPECT_TRUE(listed.empty());
  });
  std::vector<log::Record> warnings;
  for (auto& record : log.records())
    if (record.level == log::Level::Warn && record.target == kManagerLogTarget)
      warnings.push_back(record);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].message.starts_with(GetParam().warning_start)) << warnings[0].message;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ListBleWithoutBluetooth,
    ::testing::Values(
        UnlistableCase{"BluetoothOff",
                       {"hci0:off"},
                       false,
                       "No BLE devices listed: unable to start BLE scan (Bluetooth is off.)"},
        UnlistableCase{
            "BluezGone", {"hci0"}, true, "No BLE devices listed: unable to start BLE scan ("}),
    test_support::CaseName());

}  // namespace
}  // namespace orvane::device
