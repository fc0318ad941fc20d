// The serial ports of the machine, as the device manager (udev) knows them.
#pragma once

#include <string>
#include <vector>

namespace platform::serial_port {

// The device nodes of the "tty" devices that sit on a parent device (a UART, a USB serial
// adapter, ...), in udev's order. Virtual terminals and pseudo-terminals have no parent and
// are never listed; a legacy 8250 port with no UART behind it (it cannot be opened) is
// skipped. Empty when udev cannot be asked.
std::vector<std::string> list_ports();

}  // namespace platform::serial_port
