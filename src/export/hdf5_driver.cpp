#include "export/hdf5_driver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace orvane::exporting::hdf5 {

namespace {

// The largest address a file offset can reach.
constexpr haddr_t kMaxAddress = (haddr_t{1} << (8 * sizeof(off_t) - 1)) - 1;

struct DriverInfo {
  WriteOutcome* outcome;
  const DriverCalls* calls;
};

class SystemDriverCalls : public DriverCalls {
 public:
  hid_t register_driver(const H5FD_class_t* driver) const override { return H5FDregister(driver); }
  ssize_t write(int fd, const void* buffer, std::size_t size, off_t offset) const override {
    return ::pwrite(fd, buffer, size, offset);
  }
};

// The library's view comes first: it hands the driver back this pointer as an H5FD_t.
struct GuardedFile {
  H5FD_t base;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  haddr_t eoa = 0;  // end of the space the library has allocated
  haddr_t eof = 0;  // end of what is on disk
  WriteOutcome* outcome = nullptr;
  const DriverCalls* calls = nullptr;
};

GuardedFile* guarded(H5FD_t* file) { return reinterpret_cast<GuardedFile*>(file); }
const GuardedFile* guarded(const H5FD_t* file) {
  return reinterpret_cast<const GuardedFile*>(file);
}

// A failed system call on the library's error stack, with its errno in the form the
// writer's error text looks for.
herr_t failed(const char* call, hid_t minor, int error) {
  H5Epush2(H5E_DEFAULT, __FILE__, call, __LINE__, H5E_ERR_CLS, H5E_IO, minor,
           "%s failed, errno = %d, error message = '%s'", call, error, std::strerror(error));
  return -1;
}

// A write, extension or sync that failed: the library hears of it unless the file is being
// closed; either way, no later write reaches the file.
herr_t write_failed(GuardedFile& file, const char* call, int error) {
  if (file.outcome->first_error == 0) file.outcome->first_error = error;
  if (file.outcome->closing) return 0;
  return failed(call, H5E_WRITEERROR, error);
}

H5FD_t* open_file(const char* name, unsigned flags, hid_t fapl, haddr_t maxaddr) {
  if (maxaddr == 0 || maxaddr == HADDR_UNDEF || maxaddr > kMaxAddress) {
    failed("open", H5E_CANTOPENFILE, EINVAL);
    return nullptr;
  }
  const auto* info = static_cast<const DriverInfo*>(H5Pget_driver_info(fapl));
  if (info == nullptr || info->outcome == nullptr || info->calls == nullptr) {
    failed("open", H5E_CANTOPENFILE, EINVAL);
    return nullptr;
  }
  // Never through a link, never a FIFO that would block.
  int mode = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  mode |= (flags & H5F_ACC_RDWR) != 0 ? O_RDWR : O_RDONLY;
  if ((flags & H5F_ACC_TRUNC) != 0) mode |= O_TRUNC;
  if ((flags & H5F_ACC_CREAT) != 0) mode |= O_CREAT;
  if ((flags & H5F_ACC_EXCL) != 0) mode |= O_EXCL;
  const int fd = ::open(name, mode, 0666);
  if (fd < 0) {
    failed("open", H5E_CANTOPENFILE, errno);
    return nullptr;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    const int error = S_ISREG(status.st_mode) ? errno : EINVAL;
    ::close(fd);
    failed("open", H5E_CANTOPENFILE, error);
    return nullptr;
  }
  auto* file = new (std::nothrow) GuardedFile{};
  if (file == nullptr) {
    ::close(fd);
    failed("open", H5E_CANTOPENFILE, ENOMEM);
    return nullptr;
  }
  file->fd = fd;
  file->device = status.st_dev;
  file->inode = status.st_ino;
  file->eof = static_cast<haddr_t>(status.st_size);
  file->outcome = info->outcome;
  file->calls = info->calls;
  return &file->base;
}

herr_t close_file(H5FD_t* base) {
  GuardedFile* file = guarded(base);
  const int closed = ::close(file->fd);
  const int error = errno;
  delete file;
  // A close that fails after a failed write adds nothing; the descriptor is gone either way.
  if (closed != 0 && error != EINTR) return failed("close", H5E_CANTCLOSEFILE, error);
  return 0;
}

int compare(const H5FD_t* one, const H5FD_t* other) {
  const GuardedFile* a = guarded(one);
  const GuardedFile* b = guarded(other);
  if (a->device != b->device) return a->device < b->device ? -1 : 1;
  if (a->inode != b->inode) return a->inode < b->inode ? -1 : 1;
  return 0;
}

herr_t query(const H5FD_t*, unsigned long* flags) {
  if (flags != nullptr) {
    *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
             H5FD_FEAT_AGGREGATE_SMALLDATA | H5FD_FEAT_POSIX_COMPAT_HANDLE;
  }
  return 0;
}

haddr_t get_eoa(const H5FD_t* file, H5FD_mem_t) { return guarded(file)->eoa; }

herr_t set_eoa(H5FD_t* file, H5FD_mem_t, haddr_t address) {
  guarded(file)->eoa = address;
  return 0;
}

haddr_t get_eof(const H5FD_t* file, H5FD_mem_t) { return guarded(file)->eof; }

herr_t get_handle(H5FD_t* file, hid_t, void** handle) {
  if (handle == nullptr) return failed("get_handle", H5E_READERROR, EINVAL);
  *handle = &guarded(file)->fd;
  return 0;
}

herr_t read(H5FD_t* base, H5FD_mem_t, hid_t, haddr_t address, std::size_t size, void* buffer) {
  GuardedFile* file = guarded(base);
  auto* at = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::pread(file->fd, at, size, static_cast<off_t>(address));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("pread", H5E_READERROR, errno);
    if (n == 0) {
      // Past the end of the file: what was never written reads as zeros.
      std::memset(at, 0, size);
      break;
    }
    at += n;
    address += static_cast<haddr_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

herr_t write(H5FD_t* base, H5FD_mem_t, hid_t, haddr_t address, std::size_t size,
             const void* buffer) {
  GuardedFile* file = guarded(base);
  if (file->outcome->first_error != 0) return 0;
  const auto* at = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = file->calls->write(file->fd, at, size, static_cast<off_t>(address));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return write_failed(*file, "pwrite", errno);
    at += n;
    address += static_cast<haddr_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  if (address > file->eof) file->eof = address;
  return 0;
}

// The file made exactly as long as the space the library allocated.
herr_t truncate(H5FD_t* base, hid_t, hbool_t) {
  GuardedFile* file = guarded(base);
  if (file->outcome->first_error != 0 || file->eoa == file->eof) return 0;
  if (::ftruncate(file->fd, static_cast<off_t>(file->eoa)) != 0) {
    return write_failed(*file, "ftruncate", errno);
  }
  file->eof = file->eoa;
  return 0;
}

#ifdef H5FD_CLASS_VERSION
// Libraries that know drivers by a number give those from outside the library one of
// 256 to 511.
constexpr H5FD_class_value_t kGuardedValue = 256 + 79;
#endif

const H5FD_class_t kGuardedClass = {
#ifdef H5FD_CLASS_VERSION
    .version = H5FD_CLASS_VERSION,
    .value = kGuardedValue,
#endif
    .name = "orvane_guarded",
    .maxaddr = kMaxAddress,
    .fc_degree = H5F_CLOSE_STRONG,
    .terminate = nullptr,
    .sb_size = nullptr,
    .sb_encode = nullptr,
    .sb_decode = nullptr,
    .fapl_size = sizeof(DriverInfo),
    .fapl_get = nullptr,
    .fapl_copy = nullptr,
    .fapl_free = nullptr,
    .dxpl_size = 0,
    .dxpl_copy = nullptr,
    .dxpl_free = nullptr,
    .open = open_file,
    .close = close_file,
    .cmp = compare,
    .query = query,
    .get_type_map = nullptr,
    .alloc = nullptr,
    .free = nullptr,
    .get_eoa = get_eoa,
    .set_eoa = set_eoa,
    .get_eof = get_eof,
    .get_handle = get_handle,
    .read = read,
    .write = write,
#ifdef H5FD_CLASS_VERSION
    // Vector and selection I/O: the library falls back on `read` and `write`.
    .read_vector = nullptr,
    .write_vector = nullptr,
    .read_selection = nullptr,
    .write_selection = nullptr,
#endif
    .flush = nullptr,
    .truncate = truncate,
    .lock = nullptr,
    .unlock = nullptr,
#ifdef H5FD_CLASS_VERSION
    .del = nullptr,
    .ctl = nullptr,
#endif
    .fl_map = H5FD_FLMAP_DICHOTOMY,
};

}  // namespace

const DriverCalls& system_driver_calls() {
  static const SystemDriverCalls calls;
  return calls;
}

hid_t register_guarded_driver(const DriverCalls& calls) {
  return calls.register_driver(&kGuardedClass);
}

herr_t use_guarded_driver(hid_t fapl, hid_t driver, WriteOutcome* outcome,
                          const DriverCalls& calls) {
  const DriverInfo info{outcome, &calls};
  return H5Pset_driver(fapl, driver, &info);
}

}  // namespace orvane::exporting::hdf5
