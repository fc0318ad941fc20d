// The BLE side of device links: the process-wide central (`BleManager`) with its one
// adapter, the device search every connection starts with, the record of which
// peripherals a link owns (`BLE_REGISTRY`, through `get_registry`), and the link itself
// (`BleDevice`), which speaks the Nordic UART service.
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

#include "config/error.hpp"
#include "platform/bluez/adapter1.hpp"
#include "platform/bluez/device1.hpp"
#include "platform/bluez/gatt_characteristic1.hpp"
#include "platform/bluez/notification_stream.hpp"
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

 private:
  platform::bluez::Adapter1 adapter_;
};

using SharedBleManager = std::shared_ptr<platform::runtime::Mutex<BleManager>>;

// A BLE manager created on first use. Creation connects to BlueZ, picks the adapter (the
// one ORVANE_BLE_ADAPTER names, else the first) and reports its state; a failed creation
// leaves the cell empty, so the next call tries again, while a successful one is final.
// Callers that arrive during a creation wait for it.
class BleManagerCell {
 public:
  explicit BleManagerCell(platform::bluez::Options options);

  asio::awaitable<platform::Expected<SharedBleManager, config::TransportError>> get();

 private:
  platform::bluez::Options options_;
  platform::runtime::Mutex<SharedBleManager> manager_;  // null until created
};

// The process's BLE manager (BlueZ on the system bus, default time-outs).
asio::awaitable<platform::Expected<SharedBleManager, config::TransportError>> get_ble_manager();

// The identity texts of the peripherals that links currently own. An entry is added when
// a link completes a connection and removed when it disconnects.
using BleRegistry = std::shared_ptr<platform::runtime::RwLock<std::set<std::string>>>;

// The process's registry (BLE_REGISTRY).
BleRegistry get_registry();
// A registry of its own, for links kept apart from the process's (tests).
BleRegistry make_registry();

// The BLE link to one device, over the Nordic UART service. Not released on destruction:
// a link dropped while connected leaves its device connected and its identity registered,
// so the owner disconnects it explicitly.
class BleDevice final : public Transport {
 public:
  // A link on the process's BLE manager and registry; Adapter when there is no manager.
  static asio::awaitable<platform::Expected<BleDevice, config::TransportError>> create();
  BleDevice(SharedBleManager manager, BleRegistry registry);

  BleDevice(BleDevice&&) noexcept = default;
  BleDevice& operator=(BleDevice&&) noexcept = default;

  asio::awaitable<std::optional<DeviceDescriptor>> get_descriptor() override;
  asio::awaitable<bool> is_connected() override;
  // No handle (or an empty one) takes the first of the maker's devices found that no
  // other link owns; a failure's target text is then empty.
  asio::awaitable<platform::Expected<void, config::TransportError>> connect(
      std::optional<std::string> handle) override;
  asio::awaitable<void> disconnect() override;
  // One write without response to RX.
  asio::awaitable<platform::Expected<void, config::TransportError>> write(Bytes bytes) override;
  // A copy of the next notification.
  asio::awaitable<platform::Expected<Bytes, config::TransportError>> read() override;

  // The first discovered characteristic with TX's UUID and the notify property.
  static platform::Expected<platform::bluez::GattCharacteristic1, config::TransportError>
  find_nus_char(const Peripheral& peripheral);

  // The connected peripheral, if any.
  const std::optional<Peripheral>& peripheral() const { return peripheral_; }

 private:
  using Stream = platform::runtime::Mutex<platform::bluez::NotificationStream>;

  asio::awaitable<platform::Expected<Peripheral, config::TransportError>> search(
      std::string handle);
  asio::awaitable<platform::Expected<platform::bluez::NotificationStream, config::TransportError>>
  setup_notifications(Peripheral peripheral);
  // Whether a connected peripheral is this link's own (nothing to do), another link's
  // (refused) or nobody's.
  enum class Conflict { none, self };
  asio::awaitable<platform::Expected<Conflict, config::TransportError>> check_connection_conflict(
      Peripheral peripheral, std::string target);
  // A connection left by an earlier run (or another program) is dropped before ours.
  asio::awaitable<void> clear_stale_connection(Peripheral peripheral);

  std::shared_ptr<Stream> notifications_;  // held by a pending read too
  std::optional<Peripheral> peripheral_;
  SharedBleManager manager_;
  BleRegistry registry_;
};

}  // namespace orvane::transport
