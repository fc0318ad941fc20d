// The file driver the HDF5 writer uses: plain positioned reads and writes, like the
// library's own POSIX driver, except that once a write has failed every later one is
// dropped. The library flushes what it caches when the file is closed; on a full disk or
// past a file-size limit that flush failed too and the library then kept the file's
// identifier and much of what belonged to it for good. Dropping those writes lets the close
// succeed and free everything, while the write that failed first is kept: whenever it came
// (a dataset's last piece is written when the dataset is closed, the superblock when the
// file is), the export fails on it.
#pragma once

#include <hdf5.h>
#include <sys/types.h>

#include <cstddef>

namespace orvane::exporting::hdf5 {

// What the driver saw of one file's writes.
struct WriteOutcome {
  // Set before the file is closed: from then on a failing write is only recorded here, not
  // reported to the library, so that the close itself cannot fail on it.
  bool closing = false;
  // The errno of the first write, extension or sync that failed, at any time; 0: none.
  // Every later write is dropped.
  int first_error = 0;
};

// The calls through which the driver is registered and writes its files, one seam for tests
// to make a registration or a write fail; the default makes the library's and the system's.
class DriverCalls {
 public:
  virtual ~DriverCalls() = default;
  virtual hid_t register_driver(const H5FD_class_t* driver) const = 0;  // H5FDregister
  virtual ssize_t write(int fd, const void* buffer, std::size_t size,
                        off_t offset) const = 0;  // pwrite
};
const DriverCalls& system_driver_calls();

// The driver registered with the library through `calls`: its identifier, to be dropped
// (H5Idec_ref) once the files opened through it are closed; negative when the library
// refused it. Callers hold the HDF5 lock.
hid_t register_guarded_driver(const DriverCalls& calls);

// Makes `fapl` (a file-access property list) open files through `driver`, reporting into
// `outcome` and writing through `calls`, which must both outlive the file. Callers hold the
// HDF5 lock.
herr_t use_guarded_driver(hid_t fapl, hid_t driver, WriteOutcome* outcome,
                          const DriverCalls& calls);

}  // namespace orvane::exporting::hdf5
