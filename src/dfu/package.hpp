// The firmware package: a zip archive holding manifest.json and the two files its
// `application` slot names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result/expected.hpp"

namespace orvane::dfu {

inline constexpr std::string_view kHandlerLogTarget = "orvane::dfu::handler";

// The two files of one update; either may be empty.
struct DfuPackage {
  std::vector<std::uint8_t> init_packet;
  std::vector<std::uint8_t> firmware;
};

// Unpacks the firmware package (a zip archive) into a fresh "vexo-dfu-{uuid}" directory
// under the system temporary directory (TMPDIR, else /tmp; made with its missing parents,
// its failure being the whole error), checks its manifest.json and reads the init packet
// and firmware image that the manifest's `application` slot names. The directory is gone
// again when it returns, whatever the outcome. Blocks the calling task.
platform::Expected<DfuPackage, std::string> extract_dfu_package(const std::string& path);
// The same with the temporary directory made under `temp_root`.
platform::Expected<DfuPackage, std::string> extract_dfu_package(const std::string& path,
                                                                const std::string& temp_root);

// `dir` with `name` appended when `name` is one plain file name; otherwise "Manifest
// filename '{}' must be a plain filename" with " (no path separators)" for a path of
// several components.
platform::Expected<std::string, std::string> safe_join(const std::string& dir,
                                                       const std::string& name);

}  // namespace orvane::dfu
