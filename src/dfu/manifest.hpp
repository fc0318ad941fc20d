// The manifest.json of a firmware package: which files of the package are the init packet
// and the firmware image.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result/expected.hpp"

namespace orvane::dfu {

struct ImageSlot {
  std::string bin_file;
  std::string dat_file;
};

struct Manifest {
  std::optional<ImageSlot> application;
  // Keys of `manifest` other than `application`, in document order.
  std::vector<std::string> other_slots;
};

// The manifest, or the reader's error with its line and column, for example
// "missing field `dat_file` at line 3 column 5".
platform::Expected<Manifest, std::string> parse_manifest(std::string_view document);

}  // namespace orvane::dfu
