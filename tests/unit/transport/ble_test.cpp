// The BLE manager: its creation and adapter choice, and the device search.
#include "transport/ble.hpp"

#include <gtest/gtest.h>

#include "support/ble_fixture.hpp"

namespace orvane::transport {

using namespace test_support;
namespace {

using config::TransportError;

// On a private bus with no BlueZ, the first get() must fail with the Adapter error and log why.
// The cell must not keep that failure: once FakeBluez registers, the next get() builds the
// manager. Comparing the two raw pointers checks that later calls share that one instance and do
// not build another.
TEST(BleManagerCreation, IsRetriedUntilBluezIsThere) {
  platform::log::Capture log;
  // A nullptr value unsets the variable, so the developer's environment cannot steer which adapter
  // is chosen.
  ScopedEnv adapter_env(kAdapterVariable, nullptr);
  sim::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  // For this scope the system bus is the private one, so the manager reaches only the simulated
  // daemon.
  sim::ScopedSystemBus system(bus.address());
  BleManagerCell cell(quick_options());
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto missing = co_await cell.get();
    CO_ASSERT_TRUE(!missing);
    EXPECT_EQ(missing.error(), TransportError(TransportError::Adapter));
    // back() is the newest message, so the check targets the failure logged by this get() and not
    // an earlier line.
    const auto errors = log.messages(kBleLogTarget);
    CO_ASSERT_TRUE(!errors.empty());
    EXPECT_TRUE(errors.back().starts_with("Failed to start Bluetooth session: ")) << errors.back();

    // BlueZ arrives: the next call creates the manager, and later calls get the same one.
    sim::FakeBluez fake(bus.address());
    // fake.ok() must hold before the retry, or a failing second get() would point at the fake
    // rather than at the cell.
    CO_ASSERT_TRUE(fake.ok());
    auto created = co_await cell.get();
    CO_ASSERT_TRUE(created);
    auto again = co_await cell.get();
    CO_ASSERT_TRUE(again);
    EXPECT_EQ(created->get(), again->get());
    EXPECT_TRUE(
        contains(log.messages(kBleLogTarget), "Using BLE adapter: hci0 (usb:v1D6Bp0246d0540)"));
  });
}

// The daemon is present but exposes no adapter, so creation fails after the session starts and
// reports its own error.
class BleWithoutAdapter : public BleTest {
 protected:
  BleWithoutAdapter() : BleTest({}) {}
};

TEST_F(BleWithoutAdapter, CreationFailsWithAdapter) {
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto manager = co_await cell_.get();
    CO_ASSERT_TRUE(!manager);
    EXPECT_EQ(manager.error().display(), "no BLE adapter found");
    EXPECT_TRUE(contains(log_.messages(kBleLogTarget), "No BLE adapter found."));
  });
}

class BleTwoAdapters : public BleTest {
 protected:
  // hci0 is listed first, so it is the fallback whenever the variable names no known adapter.
  BleTwoAdapters() : BleTest({"hci0", "hci1"}) {}
};

// Each row builds a fresh cell under its own variable value, because the adapter is chosen when
// the manager is created. The rows show that the name is cut at the first blank, then compared
// exactly and case-sensitively.
TEST_F(BleTwoAdapters, VariableChoosesTheAdapter) {
  const struct {
    const char* variable;
    const char* chosen;
  } cases[] = {
      {nullptr, "hci0"},
      {"hci1", "hci1"},
      {"hci0", "hci0"},
      {"hci7", "hci0"},                        // no such adapter: the first, without a word
      {"HCI1", "hci0"},                        // compared exactly
      {"hci1 (usb:v1D6Bp0246d0540)", "hci0"},  // only the part before the first blank
  };
  for (const auto& c : cases) {
    // Streaming a null char pointer is undefined, so the unset row gets a label instead.
    SCOPED_TRACE(c.variable ? c.variable : "(unset)");
    ScopedEnv variable(kAdapterVariable, c.variable);
    BleManagerCell cell(quick_options());
    test_support::run_coroutine([&]() -> asio::awaitable<void> {
      auto manager = co_await cell.get();
      CO_ASSERT_TRUE(manager);
      // adapter() is reached only through the guard, so lock() must be awaited first.
      auto guard = co_await (*manager)->lock();
      EXPECT_EQ(guard->adapter().name(), c.chosen);
    });
  }
}

// The link searches the chosen adapter only: a device on the other one is not found.
TEST_F(BleTwoAdapters, SearchUsesTheChosenAdapter) {
  // The device exists on hci1 only. The connect succeeding, the "hci1/" identity prefix, and a
  // single StartDiscovery on hci1's path together show that hci0 was never searched.
  add_device("AA:00:00:00:01:01", {{"Name", Value("pe_0101")}}, "hci1");
  ScopedEnv variable(kAdapterVariable, "hci1");
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto link = co_await new_link();
    CO_ASSERT_TRUE(link);
    auto connected = co_await link->connect(std::string("pe_0101"));
    CO_ASSERT_TRUE(connected);
    EXPECT_EQ(link->peripheral()->identity(), "hci1/dev_AA_00_00_00_01_01");
    co_await link->disconnect();
  });
  // Calls are read after run_coroutine returns, when the disconnect has finished and every call is
  // recorded.
  const auto discovery = fake().calls_of("StartDiscovery");
  ASSERT_EQ(discovery.size(), 1u);
  EXPECT_EQ(discovery[0].path, "/org/bluez/hci1");
}

class BleAdapterOff : public BleTest {
 protected:
  // ":off" registers hci0 unpowered.
  BleAdapterOff() : BleTest({"hci0:off"}) {}
};

// Creation succeeds even though Bluetooth is off; only the scan refuses. The refusal is not
// remembered: once the fake flips Powered to true, the same link connects.
TEST_F(BleAdapterOff, ManagerIsCreatedButSearchesFailUntilPoweredOn) {
  add_device("AA:00:00:00:02:01", {{"Name", Value("pe_0201")}});
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto link = co_await new_link();
    CO_ASSERT_TRUE(link);
    EXPECT_TRUE(contains(log_.messages(kBleLogTarget), "Bluetooth is off."));
    auto refused = co_await link->connect(std::string("pe_0201"));
    CO_ASSERT_TRUE(!refused);
    EXPECT_EQ(refused.error().display(), "unable to start BLE scan (Bluetooth is off.)");

    EXPECT_TRUE(fake().set_adapter_property("hci0", "Powered", Value(true)));
    // The pause lets the Powered change reach the manager before the retry.
    co_await pause(100ms);
    auto connected = co_await link->connect(std::string("pe_0201"));
    EXPECT_TRUE(connected) << connected.error().display();
    co_await link->disconnect();
  });
}

// The search, by handle or for any device, through BleManager directly.
class BleSearch : public BleTest {
 protected:
  // Bypasses the link and goes straight to the cell's manager, passing a creation failure through
  // unchanged. An empty handle means any device and goes to get_any_peripheral with an empty set;
  // any other handle goes to get_peripheral.
  asio::awaitable<platform::Expected<Peripheral, TransportError>> find(std::string handle) {
    auto manager = co_await cell_.get();
    if (!manager) co_return platform::unexpected(manager.error());
    auto guard = co_await (*manager)->lock();
    if (handle.empty()) co_return co_await guard->get_any_peripheral(std::set<std::string>());
    co_return co_await guard->get_peripheral(handle);
  }
};

// All rows run in order in one coroutine against one fake, so pe_late has appeared for the "late"
// row. An address handle in any case, with or without colons, resolves to its device path. Any
// other handle is matched as a substring of the generic name in service data or of the local name.
// The two log checks show the split: an address is logged with an empty name, and a name with an
// empty address.
TEST_F(BleSearch, ByAddressNameOrGenericName) {
  // Path order is address order: the unrelated device is listed first.
  add_device("AA:00:00:00:03:00", {{"Name", Value("Headphones")}});
  // Its local name says nothing; the device is recognised and matched through the generic name
  // carried in its service data.
  add_device("AA:00:00:00:03:01",
             {{"Name", Value("My band")}, {"ServiceData", sim::service_data("lu_4321")}});
  add_device("AA:00:00:00:03:02", {{"Name", Value("Pellion_0302")}});
  // Appears only once discovery has started.
  ASSERT_TRUE(fake().add_device("hci0", "AA:00:00:00:03:03", {{"Name", Value("pe_late")}}));
  const struct {
    const char* handle;
    const char* identity;
  } cases[] = {
      {"AA:00:00:00:03:02", "hci0/dev_AA_00_00_00_03_02"},
      {"aa:00:00:00:03:02", "hci0/dev_AA_00_00_00_03_02"},  // any case
      {"AA0000000302", "hci0/dev_AA_00_00_00_03_02"},       // without ":"
      {"aa0000000301", "hci0/dev_AA_00_00_00_03_01"},
      {"4321", "hci0/dev_AA_00_00_00_03_01"},   // part of the generic name
      {"band", "hci0/dev_AA_00_00_00_03_01"},   // generic name does not match, local name does
      {"_0302", "hci0/dev_AA_00_00_00_03_02"},  // part of the local name
      {"late", "hci0/dev_AA_00_00_00_03_03"},   // found once it appears
      {"", "hci0/dev_AA_00_00_00_03_01"},       // any device: the first of the maker's
  };
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    // (No SCOPED_TRACE here: the coroutine may resume on another thread.)
    for (const auto& c : cases) {
      // Every find starts and stops its own scan, including the ones that succeed, which is why
      // the closing counts equal the number of rows.
      auto found = co_await find(c.handle);
      // The streamed message, and with it found.error(), is evaluated only when the expectation
      // fails, that is, when found holds no value.
      EXPECT_TRUE(found) << c.handle << ": " << found.error().display();
      if (found) {
        EXPECT_EQ(found->identity(), c.identity) << c.handle;
      }
    }
  });
  EXPECT_TRUE(contains(log_.messages(kBleLogTarget),
                       "From handle aa0000000301, searching for:  (aa0000000301)"));
  EXPECT_TRUE(contains(log_.messages(kBleLogTarget), "From handle 4321, searching for: 4321 ()"));
  // Every search stopped its scan.
  EXPECT_EQ(fake().calls_of("StartDiscovery").size(), std::size(cases));
  EXPECT_EQ(fake().calls_of("StopDiscovery").size(), std::size(cases));
}

// Each case starts from properties holding only an address and changes one field, so each
// recognition path is tested alone. The address alone is not enough, and an unrelated name is not
// either.
TEST(BleVexoDevice, RecognisedByServiceDataNameOrUartService) {
  const auto with = [](auto change) {
    PeripheralProperties properties;
    properties.address = "AA:00:00:00:00:01";
    change(properties);
    return is_vexo_device(properties);
  };
  EXPECT_FALSE(with([](PeripheralProperties&) {}));
  EXPECT_FALSE(with([](PeripheralProperties& p) { p.name = "Headphones"; }));
  EXPECT_TRUE(with([](PeripheralProperties& p) { p.name = "Tarsina 2"; }));
  EXPECT_TRUE(with([](PeripheralProperties& p) {
    p.service_data[std::string(kServiceDataUuid)] = Bytes(4, 0);  // whatever its bytes
  }));
  // The UUID is found anywhere in the list, not only in first place.
  EXPECT_TRUE(with([](PeripheralProperties& p) { p.uuids = {"x", std::string(kNusServiceUuid)}; }));
}

// The lower-case handle misses "Pellion_0401", so the search runs its whole window of at least
// five seconds. It then fails with device-not-found, and it still stops its scan exactly once.
TEST_F(BleSearch, NothingMatchingWithinTheWindowIsDeviceNotFound) {
  add_device("AA:00:00:00:04:01", {{"Name", Value("Pellion_0401")}});
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    const auto start = std::chrono::steady_clock::now();
    auto found = co_await find("pellion");  // matching is case-sensitive
    CO_ASSERT_TRUE(!found);
    EXPECT_EQ(found.error().display(), "could not find device");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
  });
  EXPECT_EQ(fake().calls_of("StopDiscovery").size(), 1u);
}

TEST_F(BleSearch, ScanFaultsAreStartScanAndStopScan) {
  add_device("AA:00:00:00:05:01", {{"Name", Value("pe_0501")}});
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    // The fault is set on the fake before the search, so StartDiscovery returns a BlueZ error. The
    // error's name and text are carried inside the scan error.
    EXPECT_TRUE(fake().set_adapter_fault("hci0", "start_discovery_fails"));
    auto not_started = co_await find("pe_0501");
    CO_ASSERT_TRUE(!not_started);
    EXPECT_EQ(not_started.error().display(),
              "unable to start BLE scan (org.bluez.Error.Failed: Discovery refused)");
    // The start fault must be cleared first; otherwise the second search would fail at start and
    // never reach the stop fault.
    EXPECT_TRUE(fake().set_adapter_fault("hci0", "start_discovery_fails", false));

    // Found, but the scan cannot be stopped: the search fails all the same.
    EXPECT_TRUE(fake().set_adapter_fault("hci0", "stop_discovery_fails"));
    auto not_stopped = co_await find("pe_0501");
    CO_ASSERT_TRUE(!not_stopped);
    EXPECT_EQ(not_stopped.error().display(),
              "unable to stop BLE scan (org.bluez.Error.Failed: Stopping discovery failed)");
  });
}

}  // namespace
}  // namespace orvane::transport
