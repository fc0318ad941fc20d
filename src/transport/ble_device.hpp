// The BLE link to one device, over the Nordic UART service: it finds its device with the
// search of transport/ble.hpp, refuses a device another link owns, connects, subscribes
// to TX and then hands out one notification per frame and sends one frame per write.
//
// Log target: "orvane::transport::ble".
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "config/error.hpp"
#include "platform/bluez/gatt_characteristic1.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/mpsc.hpp"
#include "transport/ble.hpp"
#include "transport/transport.hpp"

namespace orvane::transport {

inline constexpr std::string_view kButtonlessDfuUuid = "8ec90003-f315-4f60-9fb8-838830daea50";
inline constexpr std::string_view kBootloaderName = "DfuTarg";
// A device that stays connected but never answers would otherwise hold the update, and at
// the prompt every other device, for good.
inline constexpr std::chrono::seconds kActivationAnswerTimeout{30};

// Not released on destruction: a link dropped while connected leaves its device connected
// and its identity registered, so the owner disconnects it explicitly.
class BleDevice final : public Transport {
 public:
  // A link on the central's manager and registry; Adapter when there is no manager.
  static asio::awaitable<platform::Expected<BleDevice, config::TransportError>> create(
      BleCentral& central);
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
  // TX's notifications, straight from the central.
  platform::runtime::mpsc::Receiver<Bytes>& frames() override { return frames_; }
  asio::awaitable<platform::Expected<Bytes, config::TransportError>> read() override;
  // "lost the connection to the system bus", or "BlueZ left the system bus", once that
  // happened; else why TX's notifications ended while the device stayed connected ("BlueZ
  // closed the notification socket"), once they have.
  std::optional<std::string> loss_cause() const override;

  // Switches the connected device into its bootloader through the buttonless DFU
  // characteristic and returns the name the bootloader advertises under ("DfuTarg"). The
  // link is consumed and released without a disconnect, its registry entry left in place.
  // The device's answer is awaited for at most `kActivationAnswerTimeout` (ReadFailed).
  static asio::awaitable<platform::Expected<std::string, config::TransportError>>
  activate_bootloader(BleDevice link);

  // The first discovered characteristic with TX's UUID and the notify property.
  static platform::Expected<platform::bluez::GattCharacteristic1, config::TransportError>
  find_nus_char(const Peripheral& peripheral);

  // The connected peripheral, if any.
  const std::optional<Peripheral>& peripheral() const { return peripheral_; }

 private:
  asio::awaitable<platform::Expected<Peripheral, config::TransportError>> search(
      std::string handle);
  // Fails with the reason a failed connect gives.
  asio::awaitable<platform::Expected<platform::bluez::Notifications, std::string>>
  setup_notifications(Peripheral peripheral);
  // Whether a connected peripheral is this link's own (nothing to do), another link's
  // (refused) or nobody's.
  enum class Conflict { none, self };
  asio::awaitable<platform::Expected<Conflict, config::TransportError>> check_connection_conflict(
      Peripheral peripheral, std::string target);
  // A connection left by an earlier run (or another program) is dropped before ours.
  asio::awaitable<void> clear_stale_connection(Peripheral peripheral);

  platform::bluez::NotificationReceiver frames_ = closed_frames();
  std::shared_ptr<const platform::bluez::NotificationLoss> frames_loss_;  // with `frames_`
  std::optional<Peripheral> peripheral_;
  SharedBleManager manager_;
  BleRegistry registry_;
};

}  // namespace orvane::transport
