// Device firmware update over BLE: the update itself, from a package already read.
#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "dfu/package.hpp"
#include "platform/result/expected.hpp"
#include "transport/ble.hpp"

namespace orvane::dfu {

// Updates the firmware of the device named by `handle`; unless `resume` is set, the device
// is first switched into its bootloader. With `progress`, a progress bar is drawn on
// standard error. Runs inside the caller's task and starts nothing; the bootloader is
// searched for under the BLE manager's lock and is never disconnected.
asio::awaitable<platform::Expected<void, std::string>> run_dfu(transport::BleCentral& ble,
                                                               DfuPackage package,
                                                               std::string handle, bool resume,
                                                               bool progress);

}  // namespace orvane::dfu
