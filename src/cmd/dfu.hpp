// The `dfu` subcommand: updates one device's firmware from a firmware package, telling the
// user on standard output what it does.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdio>
#include <string>

#include "platform/result/expected.hpp"
#include "transport/ble.hpp"

namespace orvane::cmd::dfu {

// Prints "Starting firmware upgrade for device: {handle}\n", "DFU package: {dfu_package}\n",
// with `resume` "Resuming previous DFU process...\n", and a blank line; then extracts the
// package and runs the update with its progress bar on standard error; on success prints
// "Firmware update completed successfully!\n". A failure of either step is returned as it
// is, and the closing line is not printed.
asio::awaitable<platform::Expected<void, std::string>> main(transport::BleCentral& ble,
                                                            std::string handle,
                                                            std::string dfu_package, bool resume,
                                                            std::FILE* out);

}  // namespace orvane::cmd::dfu
