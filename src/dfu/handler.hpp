// Device firmware update over BLE: the package and the update itself.
//
// Not built yet: `extract_dfu_package` does not open the package and `run_dfu` refuses
// every update with the message kDfuUnavailable. The callers are wired as they will stay.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result/expected.hpp"

namespace orvane::dfu {

inline constexpr std::string_view kDfuUnavailable = "Firmware update is not available yet";

// The two files of one update.
struct DfuPackage {
  std::vector<std::uint8_t> init_packet;
  std::vector<std::uint8_t> firmware_image;
};

// The init packet and firmware image named by the package's manifest.json.
platform::Expected<DfuPackage, std::string> extract_dfu_package(const std::string& path);

// Updates the firmware of the device named by `handle`; unless `resume` is set, the device
// is first switched into its bootloader. With `progress`, a progress bar is drawn on
// standard error. Runs inside the caller's task and starts nothing.
asio::awaitable<platform::Expected<void, std::string>> run_dfu(DfuPackage package,
                                                               std::string handle, bool resume,
                                                               bool progress);

}  // namespace orvane::dfu
