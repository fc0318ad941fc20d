// A file written out of sight and put in place whole.
//
// Its contents go to a file in a fresh private directory beside the target (made by mkdtemp,
// mode 0700, so nobody else can plant a link or a FIFO where the writer creates), and
// `commit` renames it over the target. A target name held by anything but a regular file is
// refused (EEXIST), when staging and again just before the rename; the rename replaces a
// name and never follows a link. Dropped before its commit (a failed write, a refusal), it
// removes what it staged, so the target keeps what it held and a cut file never shows
// under the target's name.
//
//   auto staged = StagedFile::create(dir / "name.csv");
//   int fd = ::open(staged->path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
//   ... write, close ...
//   if (auto placed = staged->commit(); !placed) ...
#pragma once

#include <filesystem>
#include <system_error>

#include "platform/result/expected.hpp"

namespace platform::fs {

class StagedFile {
 public:
  // Makes the private directory beside `target`; fails with the system's error (ENOTDIR,
  // EACCES, ...) or EEXIST for a target name held by a link, a FIFO, a directory, ...
  static platform::Expected<StagedFile, std::error_code> create(std::filesystem::path target);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Removes the staged file and its directory unless committed.
  ~StagedFile();

  // Where to create the file (not there yet); its base name is the target's.
  const std::filesystem::path& path() const { return staged_; }
  const std::filesystem::path& target() const { return target_; }

  // Renames the staged file over the target and removes the private directory.
  platform::Expected<void, std::error_code> commit();

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path directory);

  std::filesystem::path target_;
  std::filesystem::path directory_;  // empty once committed or moved from
  std::filesystem::path staged_;
};

}  // namespace platform::fs
