// What both file writers receive of one recording, and the names of the files they write.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "buffering/local_time.hpp"
#include "buffering/sensor_buffer.hpp"
#include "config/registry.hpp"
#include "platform/result/expected.hpp"

namespace orvane::exporting {

// A recording's buffers by sensor name, in ascending byte order of the names.
using SensorList = std::vector<std::pair<std::string, buffering::SensorDataBuffer>>;

struct Recording {
  std::string device;  // the device id
  buffering::LocalTime start_time;
  // "" or "_{acquisition id}": set when an earlier recording of the same export started in
  // the same second and would otherwise lose its files to this one.
  std::string name_suffix;
  config::DeviceSnapshot device_config;  // null: none was known
  SensorList sensors;
};

template <class T>
using ExportResult = platform::Expected<T, std::string>;

// The local start time as "%Y-%m-%d-%H-%M-%S", in the offset it was stored with.
std::string start_stamp(const buffering::LocalTime& time);

// The path of "{device}_{stamp}{detail}{suffix}{extension}" in `dir`. A device id that
// would let the name leave `dir` or end early ("/", a NUL, "." or "..") is refused:
// "Failed to create file {path}: invalid file name".
ExportResult<std::filesystem::path> file_path(const std::filesystem::path& dir,
                                              const Recording& recording, std::string_view detail,
                                              std::string_view extension);

}  // namespace orvane::exporting
