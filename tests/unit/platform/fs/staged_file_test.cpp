// A staged file reaches its name only whole, by its commit, and never over a name held by
// something other than a regular file.
#include "platform/fs/staged_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/fs/files.hpp"
#include "support/scratch_dir.hpp"

namespace platform::fs {
namespace {

using test_support::read_file;
using test_support::ScratchDir;

bool only_entry(const std::filesystem::path& dir, const std::string& name) {
  auto it = std::filesystem::directory_iterator(dir);
  if (it == std::filesystem::directory_iterator() || it->path().filename() != name) return false;
  return ++it == std::filesystem::directory_iterator();
}

TEST(StagedFile, ACommitReplacesTheTargetAndLeavesNothingElse) {
  ScratchDir dir;
  ASSERT_TRUE(write_file((dir / "a.txt").string(), "old"));
  auto staged = StagedFile::create(dir / "a.txt");
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_EQ(staged->path().filename(), "a.txt");
  ASSERT_TRUE(write_file(staged->path().string(), "new"));
  EXPECT_EQ(read_file(dir / "a.txt"), "old");
  ASSERT_TRUE(staged->commit());
  EXPECT_EQ(read_file(dir / "a.txt"), "new");
  EXPECT_TRUE(only_entry(dir.path(), "a.txt"));
}

TEST(StagedFile, DroppedUncommittedItLeavesTheTargetAsItWas) {
  ScratchDir dir;
  ASSERT_TRUE(write_file((dir / "a.txt").string(), "old"));
  {
    auto staged = StagedFile::create(dir / "a.txt");
    ASSERT_TRUE(staged);
    ASSERT_TRUE(write_file(staged->path().string(), "cut"));
  }
  EXPECT_EQ(read_file(dir / "a.txt"), "old");
  EXPECT_TRUE(only_entry(dir.path(), "a.txt"));
}

TEST(StagedFile, ANameTakenByADirectoryIsRefusedAtStagingAndAtCommit) {
  ScratchDir dir;
  ASSERT_TRUE(create_directories((dir / "taken").string()));
  const auto refused = StagedFile::create(dir / "taken");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::file_exists);

  auto staged = StagedFile::create(dir / "late");
  ASSERT_TRUE(staged);
  ASSERT_TRUE(write_file(staged->path().string(), "x"));
  ASSERT_EQ(::mkfifo((dir / "late").c_str(), 0600), 0);
  const auto placed = staged->commit();
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(), std::errc::file_exists);
}

}  // namespace
}  // namespace platform::fs
