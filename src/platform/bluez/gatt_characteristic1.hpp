// org.bluez.GattCharacteristic1: one characteristic of a connected device.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluez/error.hpp"
#include "platform/dbus/value.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/mpsc.hpp"

namespace platform::bluez {

namespace detail {
class State;
}

// GATT characteristic property bits, as BlueZ's "Flags" texts map to them.
namespace gatt_property {
inline constexpr std::uint8_t broadcast = 0x01;
inline constexpr std::uint8_t read = 0x02;
inline constexpr std::uint8_t write_without_response = 0x04;
inline constexpr std::uint8_t write = 0x08;
inline constexpr std::uint8_t notify = 0x10;
inline constexpr std::uint8_t indicate = 0x20;
inline constexpr std::uint8_t authenticated_signed_writes = 0x40;
inline constexpr std::uint8_t extended_properties = 0x80;
}  // namespace gatt_property

// The property bits of BlueZ flags ("read", "notify", ...); other flags add nothing.
std::uint8_t gatt_property_bits(const std::vector<std::string>& flags);

struct CharacteristicProperties {
  std::string uuid;
  std::string service;  // object path of its service
  std::vector<std::string> flags;
  bool notifying = false;

  std::uint8_t property_bits() const { return gatt_property_bits(flags); }
};

// The values a characteristic notifies, in arrival order, none dropped; closed once the
// device has disconnected or gone, or the central has closed, or the socket AcquireNotify
// gave has ended while the device stayed connected, after what came before.
using NotificationReceiver = runtime::mpsc::Receiver<dbus::Bytes>;

// Why notifications ended while their device stayed connected: BlueZ closed the socket
// AcquireNotify gave, or reading it failed. Known before the stream's end can be seen; none
// when the device's link, BlueZ or the central ended the stream. Readable from any thread.
class NotificationLoss {
 public:
  std::optional<std::string> cause() const;
  void set(std::string cause);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> cause_;
};

// A subscription: the values, and why they ended when the link was not the reason.
struct Notifications {
  NotificationReceiver values;
  std::shared_ptr<const NotificationLoss> loss;
};

enum class WriteType {
  command,  // write without response
  request,  // write with response
};

class GattCharacteristic1 {
 public:
  GattCharacteristic1(std::shared_ptr<detail::State> state, std::string path);

  const std::string& path() const { return path_; }
  Expected<CharacteristicProperties, Error> properties() const;

  // Subscribes to the notifications and hands them out: through the socket AcquireNotify
  // gives (one record per notification, an empty one for an empty value, no bus message)
  // where BlueZ grants it, else through StartNotify and the Value changes it signals. Fails
  // with StartNotify's error.
  asio::awaitable<Expected<Notifications, Error>> subscribe() const;

  asio::awaitable<Expected<void, Error>> start_notify() const;
  asio::awaitable<Expected<void, Error>> stop_notify() const;
  asio::awaitable<Expected<void, Error>> write_value(dbus::Bytes value, WriteType type) const;
  asio::awaitable<Expected<dbus::Bytes, Error>> read_value() const;

 private:
  std::shared_ptr<detail::State> state_;
  std::string path_;
};

}  // namespace platform::bluez
