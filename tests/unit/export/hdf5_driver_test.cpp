// The HDF5 writer's file driver with one write made to fail, each in turn: whichever it is,
// the export fails with the disk's reason, the file's name keeps what it held and the
// library keeps nothing open. And a library that refuses the driver still gets the file
// written, through its own.
#include "export/hdf5_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/hardware.hpp"
#include "export/hdf5.hpp"
#include "platform/log/log.hpp"
#include "support/case_name.hpp"
#include "support/exported_files.hpp"
#include "support/scratch_dir.hpp"
#include "unit/export/recording_fixture.hpp"

namespace orvane::exporting {
namespace {

using device::BioChannel;
using test_support::read_file;
using test_support::ScratchDir;

constexpr const char* kFile = "dev_2024-05-01-10-20-30.h5";

// The system's calls, with the `fail_at`-th write (counting from 1; 0: none) failing as on
// a full disk; every write counted.
class FailingWrite : public hdf5::DriverCalls {
 public:
  explicit FailingWrite(std::size_t fail_at) : fail_at_(fail_at) {}
  hid_t register_driver(const H5FD_class_t* driver) const override {
    return hdf5::system_driver_calls().register_driver(driver);
  }
  ssize_t write(int fd, const void* buffer, std::size_t size, off_t offset) const override {
    if (++writes_ == fail_at_) {
      errno = ENOSPC;
      return -1;
    }
    return hdf5::system_driver_calls().write(fd, buffer, size, offset);
  }
  std::size_t writes() const { return writes_; }

 private:
  std::size_t fail_at_;
  mutable std::size_t writes_ = 0;
};

std::vector<double> series(std::size_t count, double step) {
  std::vector<double> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<double>(i) * step;
  return values;
}

// Every dataset under the library's 64 KiB sieve: each reaches the file only when it is
// closed. With a snapshot, so that the settings attributes are written too.
Recording small_datasets() {
  Recording made = recording(
      {{"ecg", buffer(500, series(1000, 0.002), {{BioChannel::Ecg, series(1000, 1)}})},
       {"imu", buffer(100, series(200, 0.01),
                      {{BioChannel::AccX, series(200, 2)}, {BioChannel::QuatW, series(200, 3)}})}});
  made.device_config = std::make_shared<const device::HardwareDevice>(device::DeviceType::Pellion);
  return made;
}

// Datasets of many sieve-fulls: some pieces are written while the samples are, the last
// when the dataset is closed.
Recording large_datasets() {
  return recording(
      {{"ecg", buffer(500, series(30'000, 0.002), {{BioChannel::Ecg, series(30'000, 1)}})}});
}

struct SmallExport {
  const char* name;
  Recording (*make)();
};

class EveryWrite : public ::testing::TestWithParam<SmallExport> {};

// A dataset's last piece, written when its handle was released, could fail unheard of: the
// driver then dropped every later write, the superblock too, and the export said success
// over a file no reader could open, which replaced the good file at that name.
TEST_P(EveryWrite, ThatFailsFailsTheExportAndLeavesTheNameAsItWas) {
  const Recording recorded = GetParam().make();
  std::size_t total = 0;
  {
    ScratchDir dir;
    const FailingWrite counting(0);
    const auto written = hdf5::write_recording(dir.path(), recorded, counting);
    ASSERT_TRUE(written) << written.error();
    total = counting.writes();
  }
  ASSERT_GT(total, 2u);
  for (std::size_t n = 1; n <= total; ++n) {
    for (const bool earlier_file : {false, true}) {
      SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(total) +
                   (earlier_file ? ", over an earlier file" : ", as a new file"));
      ScratchDir dir;
      std::string earlier;
      if (earlier_file) {
        ASSERT_TRUE(hdf5::write_recording(dir.path(), recorded));
        earlier = read_file(dir / kFile);
      }
      const FailingWrite failing(n);
      const auto written = hdf5::write_recording(dir.path(), recorded, failing);
      ASSERT_FALSE(written) << "reported success";
      EXPECT_TRUE(written.error().starts_with("HDF5 error writing ")) << written.error();
      EXPECT_TRUE(written.error().ends_with(": No space left on device (os error 28)"))
          << written.error();
      EXPECT_EQ(written.error().find('\n'), std::string::npos) << written.error();
      EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0);
      std::vector<std::string> left;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        left.push_back(entry.path().filename().string());
      }
      if (earlier_file) {
        EXPECT_EQ(left, std::vector<std::string>{kFile});
        EXPECT_TRUE(read_file(dir / kFile) == earlier) << "the earlier file was replaced";
      } else {
        EXPECT_EQ(left, std::vector<std::string>{});
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hdf5Driver, EveryWrite,
                         ::testing::Values(SmallExport{"SmallDatasets", small_datasets},
                                           SmallExport{"LargeDatasets", large_datasets}),
                         test_support::CaseName());

// The system's calls, except that the library refuses the driver (as one would whose
// driver interface the driver does not match); writes through the driver counted.
class RefusedDriver : public hdf5::DriverCalls {
 public:
  hid_t register_driver(const H5FD_class_t*) const override { return H5FDregister(nullptr); }
  ssize_t write(int fd, const void* buffer, std::size_t size, off_t offset) const override {
    ++writes_;
    return hdf5::system_driver_calls().write(fd, buffer, size, offset);
  }
  std::size_t writes() const { return writes_; }

 private:
  mutable std::size_t writes_ = 0;
};

// A library that refused the export's file driver would have failed every HDF5 export.
TEST(Hdf5Driver, RefusedByTheLibraryLeavesTheFileToTheLibrarysOwnDriver) {
  ScratchDir dir;
  platform::log::Capture log;
  const RefusedDriver refused;
  const auto written = hdf5::write_recording(dir.path(), small_datasets(), refused);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, std::vector<std::string>{kFile});
  EXPECT_EQ(refused.writes(), 0u);
  EXPECT_EQ(test_support::read_dataset(dir / kFile, "/ecg/ecg"), series(1000, 1));
  EXPECT_EQ(test_support::read_dataset(dir / kFile, "/imu/timestamps"), series(200, 0.01));
  EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0);
  const auto said = log.messages("orvane::export::hdf5");
  const std::string fallback =
      "Writing " + (dir / kFile).string() + " through the HDF5 default file driver: ";
  EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const std::string& m) {
    return m.starts_with(fallback);
  })) << ::testing::PrintToString(said);
  for (const auto& record : log.records()) {
    if (record.message.starts_with(fallback)) {
      EXPECT_EQ(record.level, platform::log::Level::Debug);
    }
  }
}

}  // namespace
}  // namespace orvane::exporting
