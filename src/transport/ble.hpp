// The BLE side of device links: the process's central (`BleManager`) with its one
// adapter, the device search every connection starts with, and the record of which
// peripherals a link owns (`BleRegistry`), both held by their owner `BleCentral`. The link
// itself, `BleDevice`, is in transport/ble_device.hpp.
//
// Log target: "orvane::transport::ble".
#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/error.hpp"
#include "platform/bluez/adapter1.hpp"
#include "platform/bluez/central.hpp"
#include "platform/bluez/device1.hpp"
#include "platform/bluez/options.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/mutex.hpp"
#include "platform/runtime/rwlock.hpp"
#include "transport/transport.hpp"

namespace orvane::transport {

inline constexpr std::string_view kBleLogTarget = "orvane::transport::ble";

// Nordic UART service: recognised in advertisements; the device notifies its frames on TX
// and takes command frames on RX.
inline constexpr std::string_view kNusServiceUuid = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr std::string_view kNusRxUuid = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr std::string_view kNusTxUuid = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";

// Names the adapter to use: the one whose description, up to its first blank, equals it.
inline constexpr const char* kAdapterVariable = "ORVANE_BLE_ADAPTER";

// A peripheral is a BlueZ device object; its identity text is the object path below
// /org/bluez/ ("hci0/dev_AA_BB_CC_DD_EE_FF").
using Peripheral = platform::bluez::Device1;
using PeripheralProperties = platform::bluez::DeviceProperties;

// Whether a peripheral is one of the maker's devices: it advertises 0xB001 service data,
// or a local name of a known family, or the Nordic UART service.
bool is_vexo_device(const PeripheralProperties& properties);

// The central with its one adapter, chosen when it was created. Used only under its
// mutex: a search holds the mutex from scan start to scan stop, so searches never overlap.
class BleManager {
 public:
  using Filter = std::function<bool(const std::string& identity, const PeripheralProperties&)>;

  explicit BleManager(platform::bluez::Adapter1 adapter);

  const platform::bluez::Adapter1& adapter() const { return adapter_; }

  asio::awaitable<platform::Expected<void, config::TransportError>> start_scan();
  asio::awaitable<platform::Expected<void, config::TransportError>> stop_scan();

  // The first of the maker's devices found within the search window, skipping the
  // peripherals whose identity is in `skip` (those other links already own).
  asio::awaitable<platform::Expected<Peripheral, config::TransportError>> get_any_peripheral(
      std::set<std::string> skip);
  // The device a user's handle names: an address, or a part of its generic or local name.
  asio::awaitable<platform::Expected<Peripheral, config::TransportError>> get_peripheral(
      std::string handle);
  asio::awaitable<platform::Expected<Peripheral, config::TransportError>> get_peripheral_by_id(
      DeviceDescriptor descriptor);
  // Scans for at most the search window, listing the adapter's peripherals every 100 ms,
  // and returns the first one the filter accepts.
  asio::awaitable<platform::Expected<Peripheral, config::TransportError>> get_peripheral_by_filter(
      Filter filter);

  // Scans for the listing window (3 s), then the peripherals the adapter knows, in its
  // order. A failed scan start ends it at once, without the wait or a scan stop.
  asio::awaitable<platform::Expected<std::vector<Peripheral>, config::TransportError>>
  get_peripherals();
  // The maker's devices among `peripherals`, in their order, each as its local name ("" when
  // it has none) and address only; a peripheral whose properties cannot be read is left out.
  static std::vector<DeviceDescriptor> list_peripherals(const std::vector<Peripheral>& peripherals);

 private:
  platform::bluez::Adapter1 adapter_;
};

using SharedBleManager = std::shared_ptr<platform::runtime::Mutex<BleManager>>;

// A BLE manager created on first use. Creation connects to BlueZ, picks the adapter (the
// one ORVANE_BLE_ADAPTER names, else the first) and reports its state; a failed creation
// leaves the cell empty, so the next call tries again, while a successful one is kept until
// its connection to the system bus is lost: the next call then creates a new one.
// Callers that arrive during a creation wait for it. The cell owns the central it made:
// when the cell goes, the central's bus thread stops, so destroy it (with no `get`
// running) before the io_contexts its users wait on.
class BleManagerCell {
 public:
  explicit BleManagerCell(platform::bluez::Options options);
  BleManagerCell(const BleManagerCell&) = delete;
  BleManagerCell& operator=(const BleManagerCell&) = delete;
  ~BleManagerCell();

  asio::awaitable<platform::Expected<SharedBleManager, config::TransportError>> get();

 private:
  platform::bluez::Options options_;
  platform::runtime::Mutex<SharedBleManager> manager_;  // null until created
  std::optional<platform::bluez::Central> central_;     // set with the manager
};

// The identity texts of the peripherals that links currently own. An entry is added when
// a link completes a connection and removed when it disconnects.
using BleRegistry = std::shared_ptr<platform::runtime::RwLock<std::set<std::string>>>;

// An empty registry.
BleRegistry make_registry();

// The process's BLE side: its manager, created on the first `manager()` (BlueZ on the
// system bus), and its registry. Owned by the main task, so that it ends before the
// runtime: when it goes, the central's bus thread stops, a read still waiting sees its
// stream end and a call still pending fails while the runtime still runs, and nothing
// reaches the runtime afterwards.
class BleCentral {
 public:
  BleCentral();
  explicit BleCentral(platform::bluez::Options options);

  asio::awaitable<platform::Expected<SharedBleManager, config::TransportError>> manager() {
    return cell_.get();
  }
  const BleRegistry& registry() const { return registry_; }

 private:
  BleManagerCell cell_;
  BleRegistry registry_ = make_registry();
};

}  // namespace orvane::transport
