/*
 * Names an export file after its recording: the start instant, floored to whole seconds and
 * shifted by its stored offset, becomes a dash-separated stamp, which is joined with the device
 * id, detail, suffix and extension under the directory.
 */
#include "export/recording.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace orvane::exporting {

std::string start_stamp(const buffering::LocalTime& time) {
  // Running gmtime_r on the shifted time yields the local fields: 10:00:30.7 UTC at +02:00 shows
  // as 12-00-30.
  const auto whole = std::chrono::floor<std::chrono::seconds>(time.instant) + time.utc_offset;
  const auto shown = static_cast<std::time_t>(whole.time_since_epoch().count());
  std::tm fields{};
  gmtime_r(&shown, &fields);
  return fmt::format("{:04}-{:02}-{:02}-{:02}-{:02}-{:02}", fields.tm_year + 1900L,
                     fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                     fields.tm_sec);
}

ExportResult<std::filesystem::path> file_path(const std::filesystem::path& dir,
                                              const Recording& recording, std::string_view detail,
                                              std::string_view extension) {
  const std::string& device = recording.device;
  const std::string name = fmt::format("{}_{}{}{}{}", device, start_stamp(recording.start_time),
                                       detail, recording.name_suffix, extension);
  std::filesystem::path path = dir / name;
  const bool unsafe = device.find('/') != std::string::npos ||
                      device.find('\0') != std::string::npos || device == "." || device == "..";
  // The path is built before the check so that the error can name it.
  if (unsafe) {
    return platform::unexpected(
        fmt::format("Failed to create file {}: invalid file name", path.string()));
  }
  return path;
}

}  // namespace orvane::exporting
