// Settings of the BlueZ central: which bus, and how long each kind of wait may last.
#pragma once

#include <chrono>

#include "platform/dbus/connection.hpp"

namespace platform::bluez {

struct Options {
  dbus::Bus bus = dbus::Bus::system();
  // Every BlueZ method call but Connect.
  std::chrono::milliseconds call_timeout{10'000};
  std::chrono::milliseconds connect_timeout{30'000};
  // How long `Device1::wait_services_resolved` waits for ServicesResolved.
  std::chrono::milliseconds services_resolved_timeout{10'000};
};

}  // namespace platform::bluez
