// The HDF5 file of one recording: the device's settings as attributes of the root and of one
// group per sensor, the samples as one dataset per timestamp list and per channel. Every
// call into the HDF5 library is made under one process-wide lock.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "export/recording.hpp"

namespace orvane::exporting::hdf5 {

// Writes "{device}_{stamp}.h5", replacing a regular file of that name, and returns its name.
// The file is written aside and renamed into place; a name held by a link, a FIFO or another
// non-regular file is refused. The first failure ends it and leaves nothing; a failure of
// the library is told in one line naming the call, the file and the cause.
ExportResult<std::vector<std::string>> write_recording(const std::filesystem::path& dir,
                                                       const Recording& recording);

// The same through other driver calls (tests make a write or the driver's registration fail
// through them). A driver the library refuses leaves the file to the library's own.
class DriverCalls;
ExportResult<std::vector<std::string>> write_recording(const std::filesystem::path& dir,
                                                       const Recording& recording,
                                                       const DriverCalls& calls);

// The start time as RFC 3339 with its stored offset, a fraction only when not zero
// ("2024-05-01T10:20:30.250+02:00", "2024-05-01T10:20:30+00:00").
std::string rfc3339(const buffering::LocalTime& time);

// Scalar attributes of `object` (a file or a group), each failing with "Failed to write
// HDF5 attr {name}: {HDF5 error}"; a text holding a NUL fails with "Failed to encode string
// for HDF5 attr {name}" and writes nothing. Callers hold the HDF5 lock.
ExportResult<void> write_str_attr(hid_t object, const std::string& name, std::string_view value);
ExportResult<void> write_bool_attr(hid_t object, const std::string& name, bool value);
ExportResult<void> write_u8_attr(hid_t object, const std::string& name, std::uint8_t value);
ExportResult<void> write_u32_attr(hid_t object, const std::string& name, std::uint32_t value);

}  // namespace orvane::exporting::hdf5
