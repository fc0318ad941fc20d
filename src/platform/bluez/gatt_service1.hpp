// org.bluez.GattService1: one GATT service of a connected device.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/bluez/error.hpp"
#include "platform/bluez/gatt_characteristic1.hpp"
#include "platform/result/expected.hpp"

namespace platform::bluez {

struct ServiceProperties {
  std::string uuid;
  std::string device;  // object path of its device
  bool primary = false;
};

class GattService1 {
 public:
  GattService1(std::shared_ptr<detail::State> state, std::string path);

  const std::string& path() const { return path_; }
  Expected<ServiceProperties, Error> properties() const;
  // In handle order.
  Expected<std::vector<GattCharacteristic1>, Error> characteristics() const;

 private:
  std::shared_ptr<detail::State> state_;
  std::string path_;
};

}  // namespace platform::bluez
