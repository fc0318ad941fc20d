// The history file where the file system is not kind: paths that are not regular files, a
// very large file, links, and saves that fail part-way.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/line_editor/history_file.hpp"
#include "platform/log/log.hpp"
#include "support/case_name.hpp"
#include "support/run_in_child.hpp"
#include "support/scratch_dir.hpp"

namespace platform::line_editor {
namespace {

constexpr std::string_view kTarget = "orvane";

using test_support::read_file;

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct NotAFile {
  std::string name;
  // Makes the path in the directory and returns it.
  std::filesystem::path (*make)(const std::filesystem::path& dir);
  std::string warning;
};

class HistoryPathNotAFile : public ::testing::TestWithParam<NotAFile> {};

// A FIFO blocked the prompt's start until a writer came, and /dev/zero read for ever.
TEST_P(HistoryPathNotAFile, IsSkippedWithAWarningOnLoadAndSave) {
  test_support::ScratchDir dir;
  const auto path = GetParam().make(dir.path());
  log::Capture capture;
  History history;
  load_history_or_warn(history, path, kTarget);
  EXPECT_TRUE(history.entries().empty());
  history.add("typed");
  save_history_or_warn(history, path, kTarget);
  EXPECT_EQ(capture.messages("orvane"),
            (std::vector<std::string>{"Could not load history: " + GetParam().warning,
                                      "Could not save history: " + GetParam().warning}));
}

INSTANTIATE_TEST_SUITE_P(Cases, HistoryPathNotAFile,
                         ::testing::Values(NotAFile{"Fifo",
                                                    [](const std::filesystem::path& dir) {
                                                      const auto path = dir / "history";
                                                      EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                                                      return path;
                                                    },
                                                    "Invalid argument"},
                                           NotAFile{"DeviceThroughALink",
                                                    [](const std::filesystem::path& dir) {
                                                      const auto path = dir / "history";
                                                      std::filesystem::create_symlink("/dev/zero",
                                                                                      path);
                                                      return path;
                                                    },
                                                    "Invalid argument"},
                                           NotAFile{"Directory",
                                                    [](const std::filesystem::path& dir) {
                                                      const auto path = dir / "history";
                                                      std::filesystem::create_directory(path);
                                                      return path;
                                                    },
                                                    "Is a directory"}),
                         test_support::CaseName());

// Loading searched the whole unfinished line again after every read: a 128 MiB one-line
// history took a minute.
TEST(HistoryFileLoad, AOneLineFileOfManyMegabytesLoadsWhole) {
  test_support::ScratchDir dir;
  const std::string line(std::size_t{64} << 20, 'x');
  write_file(dir / "history", "#V2\nfirst\n" + line + "\nlast\n");
  History history;
  ASSERT_TRUE(load_history(history, dir / "history", kTarget));
  ASSERT_EQ(history.entries().size(), 3u);
  EXPECT_EQ(history.entries()[1].size(), line.size());
  EXPECT_EQ(history.entries()[2], "last");
}

// A save truncated the file and then wrote it: a full disk left the history cut in the
// middle of an entry.
TEST(HistoryFileSave, AFailurePartWayLeavesTheOldFileWhole) {
  test_support::ScratchDir dir;
  const auto path = dir / "history";
  const std::string old_text = "#V2\nold one\nold two\n";
  write_file(path, old_text);
  const auto child = test_support::run_in_child([&] {
    // Writes past 16 bytes fail with EFBIG, as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    History history;
    history.add(std::string(100, 'n'));
    const auto saved = save_history(history, path);
    std::printf("%s", saved ? "saved" : saved.error().message().c_str());
  });
  EXPECT_EQ(child.out, "File too large");
  EXPECT_EQ(read_file(path), old_text);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(HistoryFileSave, ALinkStaysALinkToTheRewrittenFile) {
  test_support::ScratchDir dir;
  std::filesystem::create_directory(dir / "real");
  write_file(dir / "real" / "history", "#V2\nold\n");
  std::filesystem::create_symlink("real/history", dir / "link");
  History history;
  ASSERT_TRUE(load_history(history, dir / "link", kTarget));
  history.add("new");
  ASSERT_TRUE(save_history(history, dir / "link"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "real" / "history"), "#V2\nold\nnew\n");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "real" / "history").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
}

}  // namespace
}  // namespace platform::line_editor
