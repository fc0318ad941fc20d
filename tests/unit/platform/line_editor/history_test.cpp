/*
 * Tests History on its own. add returns whether the line became an entry: it turns down empty
 * lines and exact repeats of the newest entry, and each entry it takes counts toward unsaved. Once
 * kLimit entries are held, a new one drops the oldest.
 */
#include "platform/line_editor/history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::line_editor {
namespace {

std::vector<std::string> entries(const History& history) {
  return {history.entries().begin(), history.entries().end()};
}

TEST(History, SkipsEmptyLinesAndRepeatsOfTheNewestEntry) {
  History history;
  EXPECT_TRUE(history.add("info"));
  EXPECT_FALSE(history.add("info"));
  EXPECT_FALSE(history.add(""));
  EXPECT_TRUE(history.add("list"));
  EXPECT_TRUE(history.add("info"));   // only the newest entry counts as a repeat
  EXPECT_TRUE(history.add(" info"));  // as typed, untrimmed
  EXPECT_EQ(entries(history), (std::vector<std::string>{"info", "list", "info", " info"}));
  EXPECT_EQ(history.unsaved(), 4u);
}

TEST(History, TheHundredAndFirstEntryDropsTheOldest) {
  History history;
  for (int i = 0; i <= 100; ++i) history.add("line " + std::to_string(i));
  ASSERT_EQ(history.entries().size(), History::kLimit);
  EXPECT_EQ(history.entries().front(), "line 1");
  EXPECT_EQ(history.entries().back(), "line 100");
}

}  // namespace
}  // namespace platform::line_editor
