// The firmware packages of the DFU tests, made by make_dfu_packages.py in a scratch folder
// that goes with the object: one zip per case, plus expected.dat and expected.bin, the init
// packet and image every good package carries.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run_process.hpp"
#include "support/scratch_dir.hpp"

namespace test_support {

class DfuPackages {
 public:
  DfuPackages()
      : run_(run_process("/usr/bin/python3",
                         {"-B", ORVANE_SOURCE_DIR "/tests/support/make_dfu_packages.py",
                          dir_.path().string()})) {}

  bool ok() const { return run_.status == 0; }
  const std::string& error() const { return run_.err; }
  const std::filesystem::path& path() const { return dir_.path(); }
  // A package's path: "{path}/{name}.zip".
  std::string zip(const std::string& name) const { return (path() / (name + ".zip")).string(); }
  std::vector<std::uint8_t> init_packet() const { return read(path() / "expected.dat"); }
  std::vector<std::uint8_t> image() const { return read(path() / "expected.bin"); }

 private:
  static std::vector<std::uint8_t> read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  ScratchDir dir_;
  ProcessRun run_;
};

}  // namespace test_support
