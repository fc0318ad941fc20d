// CSV files of one recording: one file per sensor buffer that holds timestamps, a "time"
// column and one column per channel, numbers in the shortest plain form that reads back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "export/recording.hpp"

namespace orvane::exporting::csv {

// Writes "{device}_{stamp}_{sensor}.csv" for each sensor of the list in turn, replacing
// regular files of those names, and returns the names written. Each file is written aside
// and renamed into place; a name held by a link, a FIFO or another non-regular file is
// refused. The first failure ends it: the files written before stay, the failed one leaves
// nothing.
ExportResult<std::vector<std::string>> write_recording(const std::filesystem::path& dir,
                                                       const Recording& recording);

}  // namespace orvane::exporting::csv
