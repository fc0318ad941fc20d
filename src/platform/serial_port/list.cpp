/*
 * Lists serial device nodes by asking udev for every device in the tty subsystem and keeping those
 * with both a parent device and a device node, minus pseudo-terminals and legacy 8250 ports with
 * no UART answering. Each udev handle is owned by a UdevPtr, so every early return releases it.
 */
#include "platform/serial_port/list.hpp"

#include <fcntl.h>
#include <libudev.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace platform::serial_port {

namespace {

// One deleter serves all three udev handle types, with the overload chosen by the pointer type.
struct UdevFree {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevFree>;

// The kernel registers a fixed number of legacy 8250 ports whether or not a UART answers
// behind them; those without one fail to open or report an unknown UART type.
bool is_phantom_8250(const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // A permission or busy error means a real device that cannot be opened right now, so only other
  // errors mark the port as phantom.
  if (fd < 0) return errno != EACCES && errno != EPERM && errno != EBUSY;
  serial_struct info{};
  // A failed ioctl leaves the port listed; only a reported PORT_UNKNOWN drops it.
  const bool unknown = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN;
  ::close(fd);
  return unknown;
}

bool is_8250(udev_device* parent) {
  const char* driver = udev_device_get_driver(parent);
  return driver != nullptr && std::string_view(driver) == "serial8250";
}

}  // namespace

std::vector<std::string> list_ports() {
  std::vector<std::string> ports;
  UdevPtr<udev> context(udev_new());
  if (!context) return ports;
  UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
  if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0 ||
      udev_enumerate_scan_devices(enumerate.get()) < 0)
    return ports;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    UdevPtr<udev_device> device(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (!device) continue;
    // Owned by `device`.
    udev_device* parent = udev_device_get_parent(device.get());
    const char* node = udev_device_get_devnode(device.get());
    if (parent == nullptr || node == nullptr) continue;
    const std::string path(node);
    if (path.starts_with("/dev/pts/") || path == "/dev/ptmx") continue;
    // The driver check comes first, so only 8250 ports are ever opened here.
    if (is_8250(parent) && is_phantom_8250(path)) continue;
    ports.push_back(path);
  }
  return ports;
}

}  // namespace platform::serial_port
