// org.bluez.Adapter1: one Bluetooth controller ("/org/bluez/hci0").
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluez/device1.hpp"
#include "platform/bluez/error.hpp"
#include "platform/dbus/properties.hpp"
#include "platform/result/expected.hpp"

namespace platform::bluez {

enum class PowerState { on, off, unknown };

struct AdapterProperties {
  std::string address;
  std::string alias;
  std::optional<bool> powered;
  bool discovering = false;
  std::optional<std::string> modalias;
};

class Adapter1 {
 public:
  Adapter1(std::shared_ptr<detail::State> state, std::string path);

  const std::string& path() const { return path_; }
  // The object name: "hci0".
  std::string name() const;
  // "hci0 (usb:v1D6Bp0246d0540)": the name, a blank and the modalias in parentheses; the
  // name alone when the adapter has no modalias.
  Expected<std::string, Error> description() const;
  // unknown when BlueZ does not say.
  Expected<PowerState, Error> power_state() const;
  Expected<AdapterProperties, Error> properties() const;
  // The devices BlueZ knows on this adapter, in path order.
  Expected<std::vector<Device1>, Error> devices() const;

  asio::awaitable<Expected<void, Error>> start_discovery() const;
  asio::awaitable<Expected<void, Error>> stop_discovery() const;
  asio::awaitable<Expected<void, Error>> set_discovery_filter(dbus::PropertyMap filter) const;

 private:
  std::shared_ptr<detail::State> state_;
  std::string path_;
};

}  // namespace platform::bluez
