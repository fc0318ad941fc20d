// The DFU link over BLE: the bootloader's control point (requests written with response,
// its notifications read back) and its packet characteristic (object data written without
// response), on a peripheral the BLE central found. It never disconnects: a bootloader left
// alone restarts the device by itself.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "dfu/link.hpp"
#include "platform/bluez/device1.hpp"
#include "platform/bluez/gatt_characteristic1.hpp"
#include "platform/result/expected.hpp"

namespace orvane::dfu {

inline constexpr std::string_view kControlPointUuid = "8ec90001-f315-4f60-9fb8-838830daea50";
inline constexpr std::string_view kPacketUuid = "8ec90002-f315-4f60-9fb8-838830daea50";

class BleDfuTransport final : public DfuLink {
 public:
  static constexpr std::chrono::seconds kReadTimeout{30};

  // Connects the peripheral, waits for its services, finds the two characteristics (by
  // UUID, whatever their service) and subscribes to the control point. The subscription
  // queues every notification from then on, also those that arrive while a write waits
  // for its reply. Errors name the cause; nothing is logged.
  static asio::awaitable<platform::Expected<std::unique_ptr<BleDfuTransport>, std::string>> create(
      platform::bluez::Device1 peripheral);

  asio::awaitable<platform::Expected<std::size_t, std::string>> write(Bytes request) override;
  platform::runtime::mpsc::Receiver<Bytes>& notifications() override { return notifications_; }
  std::chrono::nanoseconds read_timeout() const override { return kReadTimeout; }

 private:
  BleDfuTransport(platform::bluez::Device1 peripheral, platform::bluez::GattCharacteristic1 control,
                  platform::bluez::GattCharacteristic1 packet,
                  platform::bluez::NotificationReceiver notifications)
      : peripheral_(std::move(peripheral)),
        control_(std::move(control)),
        packet_(std::move(packet)),
        notifications_(std::move(notifications)) {}

  platform::bluez::Device1 peripheral_;
  platform::bluez::GattCharacteristic1 control_;
  platform::bluez::GattCharacteristic1 packet_;
  platform::bluez::NotificationReceiver notifications_;
};

}  // namespace orvane::dfu
