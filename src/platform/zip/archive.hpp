// Reading a zip archive into a directory, for packages whose every byte matters: each
// entry is checked against its CRC-32 (a mismatch is an error, never a warning), entry
// names and link targets that would lead out of the directory are refused (a ".." is
// taken back by the text alone, so "docs/../notes.txt" is "notes.txt"), and nothing is
// ever written through a link.
//
// Entries may be stored or compressed with deflate, deflate64, bzip2, LZMA, XZ, zstd or
// PPMd. libarchive reads them all but deflate64, which libunarr takes over. No password is
// ever given, so an encrypted entry fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/result/expected.hpp"

namespace platform::zip {

struct Error {
  enum class Kind : std::uint8_t {
    Io,           // "i/o error: {}"
    Invalid,      // "invalid Zip archive: {}"
    Unsupported,  // "unsupported Zip archive: {}"
    Compression,  // "compression method not supported: {}"
  };
  Kind kind;
  std::string detail;

  std::string text() const;
};

class Archive {
 public:
  // Takes over the open descriptor of the archive file and reads its directory.
  static platform::Expected<Archive, Error> open(int fd);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  // Unpacks every entry, folders kept, below the existing directory `dir`.
  platform::Expected<void, Error> extract_to(const std::string& dir);

 private:
  struct State;
  explicit Archive(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::zip
