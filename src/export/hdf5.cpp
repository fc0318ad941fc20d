#include "export/hdf5.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <span>
#include <utility>

#include "device/hardware.hpp"
#include "export/hdf5_driver.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/staged_file.hpp"
#include "platform/log/log.hpp"

namespace orvane::exporting::hdf5 {

namespace {

constexpr std::string_view kLogTarget = "orvane::export::hdf5";

// One lock for the whole process, taken around every call: the library may be built without
// its own. Reentrant, so helpers may take it again.
std::recursive_mutex& library_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// Taken before any HDF5 call. The first one in the process starts the library. A library
// built thread-safe (as Debian's is) keeps its automatic printing of error stacks per thread,
// on by default on each new one: switched off on every thread that enters, or a failure on a
// thread of the blocking pool prints the library's own report to standard error, outside the
// log's form and level, and one nobody reads holds the export there for good.
std::unique_lock<std::recursive_mutex> enter_library() {
  std::unique_lock<std::recursive_mutex> held(library_lock());
  static const bool started = [] {
    H5dont_atexit();
    H5open();
    return true;
  }();
  (void)started;
  thread_local const bool quiet = H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr) >= 0;
  (void)quiet;
  return held;
}

// One reference to an HDF5 object, dropped at the end of its scope (under the lock, which
// every writer takes before its first handle).
class Handle {
 public:
  explicit Handle(hid_t id = H5I_INVALID_HID) : id_(id) {}
  Handle(Handle&& other) noexcept : id_(std::exchange(other.id_, H5I_INVALID_HID)) {}
  Handle& operator=(Handle&& other) noexcept {
    std::swap(id_, other.id_);
    return *this;
  }
  ~Handle() {
    if (id_ >= 0) H5Idec_ref(id_);
  }
  hid_t get() const { return id_; }
  bool valid() const { return id_ >= 0; }
  // The identifier, no longer dropped here: for a close whose result counts.
  hid_t release() { return std::exchange(id_, H5I_INVALID_HID); }

 private:
  hid_t id_;
};

// What the walk of an error stack gathers of one failed call.
struct Failure {
  std::string operation;  // the library call that failed: the outermost record's function
  std::string cause;      // the innermost record's description
  int os_error = 0;       // the errno the file driver reported, when a system call failed
};

herr_t gather(unsigned depth, const H5E_error2_t* record, void* out) {
  auto& failure = *static_cast<Failure*>(out);
  if (depth == 0 && record->func_name != nullptr) failure.operation = record->func_name;
  if (record->desc == nullptr || *record->desc == '\0') return 0;
  failure.cause = record->desc;
  constexpr std::string_view kErrno = "errno = ";
  if (const auto at = failure.cause.find(kErrno); at != std::string::npos) {
    failure.os_error = std::atoi(failure.cause.c_str() + at + kErrno.size());
  }
  return 0;
}

// The library's own report of a stack, for the debug log: many lines, buffer addresses and
// all, of no use in a reply.
std::string printed(hid_t stack) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);
  if (out == nullptr) return {};
  H5Eprint2(stack, out);
  std::fclose(out);
  std::string copy(text, size);
  std::free(text);
  return copy;
}

// The name of the file that `where` (any object in it) belongs to, as the user knows it (not
// its staged name); "" when none.
std::string file_name_of(hid_t where) {
  if (where < 0) return {};
  const ssize_t size = H5Fget_name(where, nullptr, 0);
  if (size <= 0) return {};
  std::string path(static_cast<std::size_t>(size) + 1, '\0');
  H5Fget_name(where, path.data(), path.size());
  path.resize(static_cast<std::size_t>(size));
  return platform::fs::StagedFile::target_name(std::filesystem::path(path).filename().string());
}

// The failed call in one line: the library function, the file it wrote (`where` is an
// object of it, or invalid) and the cause, the operating system's when a system call
// failed ("H5Dwrite failed on a.h5: No space left on device (os error 28)"). The library's
// whole stack goes to the debug log.
std::string failure_text(hid_t where) {
  const hid_t stack = H5Eget_current_stack();
  Failure failure;
  if (stack >= 0) {
    H5Ewalk2(stack, H5E_WALK_DOWNWARD, gather, &failure);
    if (platform::log::enabled(platform::log::Level::Debug)) {
      platform::log::debug(kLogTarget, "HDF5 error stack:\n{}", printed(stack));
    }
    H5Eclose_stack(stack);
  }
  std::string reason = failure.cause.empty() ? "unknown HDF5 error" : failure.cause;
  if (failure.os_error > 0) {
    reason = platform::fs::error_text({failure.os_error, std::system_category()});
  }
  std::replace(reason.begin(), reason.end(), '\n', ' ');
  const std::string operation =
      failure.operation.empty() ? std::string("HDF5 call") : failure.operation;
  const std::string file = file_name_of(where);
  if (file.empty()) return fmt::format("{} failed: {}", operation, reason);
  return fmt::format("{} failed on {}: {}", operation, file, reason);
}

// A created object, or the failure's text; `where` names the file written, if any.
ExportResult<Handle> made(hid_t id, hid_t where) {
  if (id < 0) return platform::unexpected(failure_text(where));
  return Handle(id);
}
ExportResult<void> done(herr_t status, hid_t where) {
  if (status < 0) return platform::unexpected(failure_text(where));
  return {};
}

Handle string_type() {
  Handle type(H5Tcopy(H5T_C_S1));
  H5Tset_size(type.get(), H5T_VARIABLE);
  H5Tset_strpad(type.get(), H5T_STR_NULLTERM);
  H5Tset_cset(type.get(), H5T_CSET_UTF8);
  return type;
}

Handle bool_type() {
  Handle type(H5Tenum_create(H5T_NATIVE_INT8));
  const std::int8_t no = 0;
  const std::int8_t yes = 1;
  H5Tenum_insert(type.get(), "FALSE", &no);
  H5Tenum_insert(type.get(), "TRUE", &yes);
  return type;
}

// A scalar attribute of `type` holding `*value`; fails with the HDF5 error text alone.
ExportResult<void> scalar_attr(hid_t object, const std::string& name, hid_t type,
                               const void* value) {
  auto space = made(H5Screate(H5S_SCALAR), object);
  if (!space) return platform::unexpected(std::move(space.error()));
  auto attr =
      made(H5Acreate2(object, name.c_str(), type, space->get(), H5P_DEFAULT, H5P_DEFAULT), object);
  if (!attr) return platform::unexpected(std::move(attr.error()));
  return done(H5Awrite(attr->get(), type, value), object);
}

ExportResult<void> named_attr(hid_t object, const std::string& name, hid_t type,
                              const void* value) {
  auto written = scalar_attr(object, name, type, value);
  if (!written) {
    return platform::unexpected(
        fmt::format("Failed to write HDF5 attr {}: {}", name, written.error()));
  }
  return {};
}

// A rank-1 dataset of 64-bit floats holding the whole series, written run by run.
ExportResult<void> write_series(hid_t group, std::string_view name,
                                const buffering::Series& series) {
  const hsize_t length = series.size();
  auto space = made(H5Screate_simple(1, &length, nullptr), group);
  if (!space) return platform::unexpected(std::move(space.error()));
  const std::string dataset_name(name);
  auto dataset = made(H5Dcreate2(group, dataset_name.c_str(), H5T_IEEE_F64LE, space->get(),
                                 H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                      group);
  if (!dataset) return platform::unexpected(std::move(dataset.error()));
  ExportResult<void> result;
  hsize_t offset = 0;
  series.view(0, series.size()).for_each_span([&](std::span<const double> run) {
    if (!result || run.empty()) return;
    const hsize_t count = run.size();
    result =
        done(H5Sselect_hyperslab(space->get(), H5S_SELECT_SET, &offset, nullptr, &count, nullptr),
             group);
    if (!result) return;
    auto memory = made(H5Screate_simple(1, &count, nullptr), group);
    if (!memory) {
      result = platform::unexpected(std::move(memory.error()));
      return;
    }
    result = done(H5Dwrite(dataset->get(), H5T_NATIVE_DOUBLE, memory->get(), space->get(),
                           H5P_DEFAULT, run.data()),
                  group);
    offset += count;
  });
  // The last piece of a dataset is written when it is closed: a failure there is the
  // dataset's. H5Dclose lets go of it even then, where dropping its reference would not.
  const herr_t closed = H5Dclose(dataset->release());
  if (!result) return result;
  return done(closed, group);
}

ExportResult<void> write_root_attrs(hid_t file, const Recording& recording) {
  std::vector<std::pair<const char*, std::string>> texts{
      {"device_name", recording.device}, {"datetime", rfc3339(recording.start_time)}};
  for (const auto& [name, value] : texts) {
    if (auto written = write_str_attr(file, name, value); !written) return written;
  }
  const device::HardwareDevice* config = recording.device_config.get();
  if (config == nullptr) return {};
  if (auto w = write_str_attr(file, "device_type", device::debug_text(config->device)); !w)
    return w;
  if (auto w = write_str_attr(file, "firmware_version", config->firmware_version); !w) return w;
  if (auto w = write_bool_attr(file, "filtering", config->filtering); !w) return w;
  if (auto w = write_str_attr(file, "memory_mode", device::debug_text(config->memory_mode)); !w) {
    return w;
  }
  return write_str_attr(file, "ble_power", device::debug_text(config->ble_power));
}

ExportResult<void> write_filter_attrs(hid_t group, const device::FilterConfig& filter) {
  if (auto w = write_bool_attr(group, "filter_enabled", filter.enabled); !w) return w;
  if (auto w = write_u32_attr(group, "fc_low", filter.fc_low); !w) return w;
  return write_u32_attr(group, "fc_high", filter.fc_high);
}

ExportResult<void> write_notch_attrs(hid_t group, bool dc_notch, device::MainsNotch mains) {
  if (auto w = write_bool_attr(group, "dc_notch", dc_notch); !w) return w;
  return write_str_attr(group, "mains_notch", device::debug_text(mains));
}

// The settings the snapshot holds for the sensor of this group; none for the others.
ExportResult<void> write_settings_attrs(hid_t group, std::string_view sensor,
                                        const device::HardwareDevice& config) {
  if (sensor == "ecg" || sensor == "emg" || sensor == "emg_armband") {
    const device::ExgConfig& exg = sensor == "ecg" ? config.ecg : config.emg;
    if (auto w = write_filter_attrs(group, exg.filter); !w) return w;
    return write_notch_attrs(group, exg.dc_notch, exg.mains_notch);
  }
  if (sensor == "eda") {
    if (auto w = write_filter_attrs(group, config.eda.filter); !w) return w;
    if (auto w = write_u32_attr(group, "freq", config.eda.freq); !w) return w;
    return write_notch_attrs(group, config.eda.dc_notch, config.eda.mains_notch);
  }
  if (sensor == "imu") {
    if (auto w = write_str_attr(group, "chip", device::debug_text(config.imu.chip)); !w) return w;
    if (auto w = write_str_attr(group, "accel_range", device::debug_text(config.imu.accel_range));
        !w) {
      return w;
    }
    return write_str_attr(group, "gyro_range", device::debug_text(config.imu.gyro_range));
  }
  if (sensor == "ppg") {
    const device::PpgConfig& ppg = config.ppg;
    if (auto w = write_str_attr(group, "sensitivity", device::debug_text(ppg.sensitivity)); !w) {
      return w;
    }
    const std::pair<const char*, std::uint8_t> levels[] = {
        {"i_ir", ppg.i_ir}, {"i_r", ppg.i_r}, {"i_g", ppg.i_g}, {"i_b", ppg.i_b}, {"avg", ppg.avg}};
    for (const auto& [name, value] : levels) {
      if (auto w = write_u8_attr(group, name, value); !w) return w;
    }
  }
  return {};
}

// One sensor's group. A settings attribute fails with its own text; everything else as a
// failure of the sensor.
ExportResult<void> write_sensor(hid_t file, const std::string& sensor,
                                const buffering::SensorDataBuffer& buffer,
                                const device::HardwareDevice* config) {
  const auto sensor_failed = [&sensor](const std::string& error) {
    return platform::unexpected(fmt::format("HDF5 error writing {}: {}", sensor, error));
  };
  auto group = made(H5Gcreate2(file, sensor.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), file);
  if (!group) return sensor_failed(group.error());
  const double fs = buffer.sample_rate();
  if (auto w = scalar_attr(group->get(), "fs", H5T_IEEE_F64LE, &fs); !w) {
    return sensor_failed(w.error());
  }
  if (config != nullptr) {
    if (auto w = write_settings_attrs(group->get(), sensor, *config); !w) return w;
  }
  if (auto w = write_series(group->get(), "timestamps", buffer.timestamps()); !w) {
    return sensor_failed(w.error());
  }
  for (const auto& [channel, values] : buffer.channels()) {
    if (auto w = write_series(group->get(), device::display_text(channel), values); !w) {
      return sensor_failed(w.error());
    }
  }
  return {};
}

// The root's attributes, then one group per sensor that holds timestamps.
ExportResult<void> write_contents(hid_t file, const Recording& recording) {
  if (auto w = write_root_attrs(file, recording); !w) return w;
  for (const auto& [sensor, buffer] : recording.sensors) {
    if (buffer.timestamps().empty()) continue;
    if (auto w = write_sensor(file, sensor, buffer, recording.device_config.get()); !w) return w;
  }
  return {};
}

// The file being written, closed for good when it goes, whatever failed before: the library
// must keep nothing of it (under the lock, as every handle).
class OpenFile {
 public:
  OpenFile(hid_t id, WriteOutcome& outcome) : id_(id), outcome_(outcome) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { (void)close(); }

  hid_t get() const { return id_; }

  // Closes the file, with whatever of it is still open; fails when what it still had to
  // write could not be written.
  ExportResult<void> close() {
    if (id_ < 0) return {};
    const hid_t id = std::exchange(id_, H5I_INVALID_HID);
    const std::string name = file_name_of(id);
    outcome_.closing = true;
    const bool failed = H5Fclose(id) < 0;
    // Read before the next call, which clears the library's error stack.
    std::string text = failed ? failure_text(H5I_INVALID_HID) : "unknown HDF5 error";
    if (H5Iis_valid(id) > 0) {
      // What the file holds stays with the library for as long as the process runs.
      platform::log::error(kLogTarget, "The HDF5 library kept {} open: {}", name, text);
      return platform::unexpected(std::move(text));
    }
    if (failed) {
      // The library let go of the file all the same: the reply tells the failure.
      platform::log::debug(kLogTarget, "Closing {} failed: {}", name, text);
      return platform::unexpected(std::move(text));
    }
    // A write that failed unheard of (while closing, or where the library went on) still
    // fails the file: its contents are not all there.
    if (outcome_.first_error != 0) {
      return platform::unexpected(
          fmt::format("H5Fclose failed on {}: {}", name,
                      platform::fs::error_text({outcome_.first_error, std::system_category()})));
    }
    return {};
  }

 private:
  hid_t id_;
  WriteOutcome& outcome_;
};

}  // namespace

std::string rfc3339(const buffering::LocalTime& time) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const auto whole = std::chrono::floor<seconds>(time.instant);
  const auto fraction = (time.instant - whole).count();
  const auto shown = static_cast<std::time_t>((whole + time.utc_offset).time_since_epoch().count());
  std::tm fields{};
  gmtime_r(&shown, &fields);
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", fields.tm_year + 1900L, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  if (fraction != 0) {
    if (fraction % 1'000'000 == 0) {
      text += fmt::format(".{:03}", fraction / 1'000'000);
    } else if (fraction % 1'000 == 0) {
      text += fmt::format(".{:06}", fraction / 1'000);
    } else {
      text += fmt::format(".{:09}", fraction);
    }
  }
  const auto offset_minutes = time.utc_offset.count() / 60;
  const auto magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  text +=
      fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

ExportResult<void> write_str_attr(hid_t object, const std::string& name, std::string_view value) {
  if (value.find('\0') != std::string_view::npos) {
    return platform::unexpected(fmt::format("Failed to encode string for HDF5 attr {}", name));
  }
  const auto held = enter_library();
  const std::string copy(value);
  const char* text = copy.c_str();
  const Handle type = string_type();
  return named_attr(object, name, type.get(), &text);
}

ExportResult<void> write_bool_attr(hid_t object, const std::string& name, bool value) {
  const auto held = enter_library();
  const std::int8_t stored = value ? 1 : 0;
  const Handle type = bool_type();
  return named_attr(object, name, type.get(), &stored);
}

ExportResult<void> write_u8_attr(hid_t object, const std::string& name, std::uint8_t value) {
  const auto held = enter_library();
  return named_attr(object, name, H5T_STD_U8LE, &value);
}

ExportResult<void> write_u32_attr(hid_t object, const std::string& name, std::uint32_t value) {
  const auto held = enter_library();
  return named_attr(object, name, H5T_STD_U32LE, &value);
}

ExportResult<std::vector<std::string>> write_recording(const std::filesystem::path& dir,
                                                       const Recording& recording) {
  return write_recording(dir, recording, system_driver_calls());
}

ExportResult<std::vector<std::string>> write_recording(const std::filesystem::path& dir,
                                                       const Recording& recording,
                                                       const DriverCalls& calls) {
  auto path = file_path(dir, recording, "", ".h5");
  if (!path) return platform::unexpected(std::move(path.error()));
  const std::string shown = path->string();
  const auto create_failed = [&shown](const std::string& error) {
    return platform::unexpected(fmt::format("Failed to create HDF5 file {}: {}", shown, error));
  };
  // Written beside the name and renamed onto it: the library never opens a planted link or
  // FIFO, and a failed write leaves no cut file.
  auto staged = platform::fs::StagedFile::create(*path);
  if (!staged) return create_failed(platform::fs::error_text(staged.error()));
  const auto held = enter_library();
  WriteOutcome outcome;
  auto access = made(H5Pcreate(H5P_FILE_ACCESS), H5I_INVALID_HID);
  if (!access) return create_failed(access.error());
  // Strong: closing the file closes whatever of it is still open.
  if (auto set = done(H5Pset_fclose_degree(access->get(), H5F_CLOSE_STRONG), H5I_INVALID_HID);
      !set) {
    return create_failed(set.error());
  }
  // Registered for this file alone; the library lets go of it once the file and the
  // property list are closed.
  const Handle driver(register_guarded_driver(calls));
  if (!driver.valid()) {
    // A library that refuses the driver still writes the file, through its own driver.
    platform::log::debug(kLogTarget, "Writing {} through the HDF5 default file driver: {}", shown,
                         failure_text(H5I_INVALID_HID));
  } else if (auto set = done(use_guarded_driver(access->get(), driver.get(), &outcome, calls),
                             H5I_INVALID_HID);
             !set) {
    return create_failed(set.error());
  }
  const hid_t created = H5Fcreate(staged->path().c_str(), H5F_ACC_EXCL, H5P_DEFAULT, access->get());
  if (created < 0) return create_failed(failure_text(H5I_INVALID_HID));
  OpenFile file(created, outcome);
  if (auto written = write_contents(file.get(), recording); !written) {
    return platform::unexpected(std::move(written.error()));
  }
  std::string name = path->filename().string();
  // A file whose last write cannot be flushed must not be reported as exported.
  if (auto closed = file.close(); !closed) {
    return platform::unexpected(fmt::format("HDF5 error writing {}: {}", name, closed.error()));
  }
  if (auto placed = staged->commit(); !placed) {
    return create_failed(platform::fs::error_text(placed.error()));
  }
  platform::log::info(kLogTarget, "Exported {}", shown);
  return std::vector<std::string>{std::move(name)};
}

}  // namespace orvane::exporting::hdf5
