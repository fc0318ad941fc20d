/*
 * Tests how the line editor's history is written to and read from its file, and how the home
 * directory is found. A save writes the "#V2" line, then one entry per line with a backslash
 * doubled and a line feed written as backslash-n; the file gets mode 0600, and nothing is written
 * unless the history has unsaved entries. A load reads that form, or an older form without the
 * version line where each line is taken as it stands. The load_history_or_warn and
 * save_history_or_warn wrappers turn a failure into a Warn record under the target and keep the
 * history in memory. The HomeDirectory fixture restores HOME after each test.
 */
#include "platform/line_editor/history_file.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log/log.hpp"
#include "support/scratch_dir.hpp"

namespace platform::line_editor {
namespace {

constexpr std::string_view kTarget = "orvane";

// Copies the entries into a vector so EXPECT_EQ can compare them with a vector literal.
std::vector<std::string> entries(const History& history) {
  return {history.entries().begin(), history.entries().end()};
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

using test_support::read_file;

// Masks with 07777 so setuid, setgid and sticky bits count too, and a comparison with 0600 fails
// if any of them is set; a failed stat leaves info zeroed, so the result is 0.
mode_t file_mode(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// The scratch directory goes away on return; a failed load is recorded as a test failure but still
// returns whatever was read.
History loaded(const std::string& bytes) {
  test_support::ScratchDir dir;
  write_file(dir / "history", bytes);
  History history;
  EXPECT_TRUE(load_history(history, dir / "history", kTarget));
  return history;
}

class HistoryFile : public ::testing::Test {
 protected:
  test_support::ScratchDir dir;
  // A fresh scratch directory per test, so no file exists at the start.
  std::filesystem::path path = dir / ".history";
};

TEST_F(HistoryFile, WritesTheVersionLineThenOneEscapedEntryPerLine) {
  History history;
  // Worked: the entry a\b is written a\\b, two-line text becomes two\nlines on one row, a trailing
  // backslash is doubled, and a carriage return is written raw.
  for (const char* line : {"info", "a\\b", "two\nlines", "ends\\", "crlf\r"}) history.add(line);
  ASSERT_TRUE(save_history(history, path));
  EXPECT_EQ(read_file(path), "#V2\ninfo\na\\\\b\ntwo\\nlines\nends\\\\\ncrlf\r\n");
  EXPECT_EQ(history.unsaved(), 0u);
}

TEST_F(HistoryFile, EntriesWithBackslashesAndLineFeedsComeBackUnchanged) {
  // Chosen so that careless unescaping would mix them up: the entry \\n must come back as two
  // backslashes and n, not as a backslash and a line feed.
  const std::vector<std::string> typed = {"a\\nb", "line1\nline2", "\\", "\\\\n", "x\n\\\ny"};
  History history;
  for (const auto& line : typed) history.add(line);
  ASSERT_TRUE(save_history(history, path));
  History again;
  ASSERT_TRUE(load_history(again, path, kTarget));
  EXPECT_EQ(entries(again), typed);
}

TEST_F(HistoryFile, IsReadableAndWritableByItsOwnerOnly) {
  struct Case {
    const char* name;
    std::optional<mode_t> existing_mode;  // none: the file does not exist yet
  };
  // With umask 0 the 0666 and 0777 files really get those bits, so a 0600 result comes from the
  // save itself and not from the process umask.
  const mode_t old_umask = ::umask(0);
  for (const Case& c :
       {Case{"new", std::nullopt}, Case{"rewritten", 0666}, Case{"rewritten, executable", 0777}}) {
    SCOPED_TRACE(c.name);
    // Removed each round so the "new" case starts with no file.
    std::filesystem::remove(path);
    if (c.existing_mode) {
      write_file(path, "#V2\nold\n");
      ::chmod(path.c_str(), *c.existing_mode);
    }
    History history;
    history.add("secret");
    ASSERT_TRUE(save_history(history, path));
    EXPECT_EQ(file_mode(path), 0600u);
    EXPECT_EQ(read_file(path), "#V2\nsecret\n");
  }
  ::umask(old_umask);
}

TEST_F(HistoryFile, WritesNothingWithoutNewEntries) {
  History fresh;
  ASSERT_TRUE(save_history(fresh, path));
  EXPECT_FALSE(std::filesystem::exists(path));  // quitting at once creates no file

  // An old-form file that is loaded and given only a repeat is left byte for byte as it was, with
  // no version line added.
  write_file(path, "old form\n");
  History history;
  ASSERT_TRUE(load_history(history, path, kTarget));
  history.add("old form");  // a repeat of the newest entry is no new entry
  ASSERT_TRUE(save_history(history, path));
  EXPECT_EQ(read_file(path), "old form\n");

  // A real new entry rewrites the whole file in the current form, carrying the old entry over.
  history.add("new");
  ASSERT_TRUE(save_history(history, path));
  EXPECT_EQ(read_file(path), "#V2\nold form\nnew\n");
}

TEST(HistoryFileRead, AcceptsBothFormsAndSkipsEmptyLines) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {"current form", "#V2\ninfo\n\nlist\\n\n\n", {"info", "list\n"}},
      {"old form: every line as it stands",
       "first\nsecond\\n\n\nthird\\x\n",
       {"first", "second\\n", "third\\x"}},
      {"old form starting with an empty line", "\n#V2\nx\\\\\n", {"#V2", "x\\\\"}},
      {"last line without a line end", "#V2\na\nb", {"a", "b"}},
      {"repeats of the newest entry", "#V2\na\na\nb\na\n", {"a", "b", "a"}},
      {"only the version line", "#V2\n", {}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entries(loaded(c.bytes)), c.entries);
  }
}

TEST(HistoryFileRead, KeepsTheLastHundredEntries) {
  std::string bytes = "#V2\n";
  // 150 entries: the first 50 fall out, so the front is "cmd 50"; entries read from the file do
  // not count as unsaved.
  for (int i = 0; i < 150; ++i) bytes += "cmd " + std::to_string(i) + "\n";
  const History history = loaded(bytes);
  ASSERT_EQ(history.entries().size(), 100u);
  EXPECT_EQ(history.entries().front(), "cmd 50");
  EXPECT_EQ(history.entries().back(), "cmd 149");
  EXPECT_EQ(history.unsaved(), 0u);
}

TEST(HistoryFileRead, TakesABadlyEscapedLineAsItStandsWithAWarning) {
  log::Capture capture;
  const History history = loaded("#V2\nok\\\\\nbad\\x\\n\ntrailing\\\n");
  EXPECT_EQ(entries(history), (std::vector<std::string>{"ok\\", "bad\\x\\n", "trailing\\"}));
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[0].target, "orvane");
  EXPECT_EQ(records[0].message, "bad escaped line: bad\\x\\n");
  EXPECT_EQ(records[1].message, "bad escaped line: trailing\\");
}

TEST_F(HistoryFile, FailuresAreWarningsThatKeepTheHistory) {
  log::Capture capture;
  History history;
  load_history_or_warn(history, dir / "missing", kTarget);
  history.add("typed");
  // The parent directory does not exist, so the save fails with ENOENT.
  save_history_or_warn(history, dir / "no such dir" / "history", kTarget);
  EXPECT_EQ(entries(history), std::vector<std::string>{"typed"});
  EXPECT_EQ(history.unsaved(), 1u);  // still to be saved
  EXPECT_EQ(capture.messages("orvane"),
            (std::vector<std::string>{"Could not load history: No such file or directory",
                                      "Could not save history: No such file or directory"}));
  for (const auto& record : capture.records()) EXPECT_EQ(record.level, log::Level::Warn);
}

TEST_F(HistoryFile, AReadFailureKeepsTheEntriesBeforeIt) {
  History history;
  history.add("kept");
  // The load that fails here leaves the entry added before it in place.
  const auto result = load_history(history, dir.path(), kTarget);  // a directory: EISDIR
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().value(), EISDIR);
  EXPECT_EQ(entries(history), std::vector<std::string>{"kept"});
}

class HomeDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // When HOME is unset, saved_ stays empty and TearDown unsets it again instead of setting it to
    // an empty value.
    if (const char* home = std::getenv("HOME")) saved_ = home;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  // Looks up the password database entry for the real user id; this returns nothing when there is
  // no entry or its home directory is null or empty.
  static std::optional<std::filesystem::path> user_database_home() {
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') return {};
    return std::filesystem::path(entry->pw_dir);
  }
  std::optional<std::string> saved_;
};

TEST_F(HomeDirectory, IsHomeWhenSet) {
  ::setenv("HOME", "/some/where", 1);
  EXPECT_EQ(home_directory(), std::filesystem::path("/some/where"));
}

TEST_F(HomeDirectory, FallsBackToTheUserDatabase) {
  ::unsetenv("HOME");
  EXPECT_EQ(home_directory(), user_database_home());
  ::setenv("HOME", "", 1);
  EXPECT_EQ(home_directory(), user_database_home());
}

}  // namespace
}  // namespace platform::line_editor
