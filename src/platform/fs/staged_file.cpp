#include "platform/fs/staged_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace platform::fs {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// A name held by something other than a regular file is not ours to replace.
platform::Expected<void, std::error_code> check_target(const std::filesystem::path& target) {
  struct stat status {};
  if (::lstat(target.c_str(), &status) != 0) {
    if (errno == ENOENT) return {};
    return platform::unexpected(last_error());
  }
  if (!S_ISREG(status.st_mode)) {
    return platform::unexpected(std::make_error_code(std::errc::file_exists));
  }
  return {};
}

}  // namespace

platform::Expected<StagedFile, std::error_code> StagedFile::create(std::filesystem::path target) {
  if (auto checked = check_target(target); !checked) return platform::unexpected(checked.error());
  std::string pattern = (target.parent_path() / ".staged-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return platform::unexpected(last_error());
  return StagedFile(std::move(target), std::filesystem::path(std::move(pattern)));
}

StagedFile::StagedFile(std::filesystem::path target, std::filesystem::path directory)
    : target_(std::move(target)),
      directory_(std::move(directory)),
      staged_(directory_ / target_.filename()) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      directory_(std::exchange(other.directory_, {})),
      staged_(std::move(other.staged_)) {}

StagedFile::~StagedFile() {
  if (directory_.empty()) return;
  ::unlink(staged_.c_str());
  ::rmdir(directory_.c_str());
}

platform::Expected<void, std::error_code> StagedFile::commit() {
  if (auto checked = check_target(target_); !checked) return checked;
  if (::rename(staged_.c_str(), target_.c_str()) != 0) return platform::unexpected(last_error());
  ::rmdir(std::exchange(directory_, {}).c_str());
  return {};
}

}  // namespace platform::fs
