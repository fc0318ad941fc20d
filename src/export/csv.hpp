// CSV files of one recording: one file per sensor buffer that holds timestamps, a "time"
// column and one column per channel, numbers in the shortest plain form that reads back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "export/recording.hpp"

namespace orvane::exporting::csv {

// Writes "{device}_{stamp}_{sensor}.csv" for each sensor of the list in turn, replacing
// files of those names, and returns the names written. The first failure ends it; what was
// written stays.
ExportResult<std::vector<std::string>> write_recording(const std::filesystem::path& dir,
                                                       const Recording& recording);

}  // namespace orvane::exporting::csv
