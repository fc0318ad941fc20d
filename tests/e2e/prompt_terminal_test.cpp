// The orvane binary's prompt on a real terminal: the binary runs in a tmux pane, the test
// types with send-keys and reads the screen with capture-pane.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "repl/parse.hpp"
#include "support/run_program.hpp"
#include "support/tmux_pane.hpp"

namespace {

using test_support::read_file;

std::string rstrip(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  return text;
}

// One 80x24 pane running orvane, with the pane's directory as its working directory and
// HOME.
class OrvanePane : public test_support::RecordedProgramPane {
 public:
  explicit OrvanePane(const std::string& arguments = "")
      : RecordedProgramPane("orvane", 80, 24, "'" ORVANE_BINARY "' " + arguments) {}
};

class PromptOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::find_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  }
};

// The rows a text takes on the screen, without trailing blanks.
std::vector<std::string> rows_of(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) rows.push_back(rstrip(row));
  return rows;
}

TEST_F(PromptOnTerminal, ShowsThePromptAndEndsOnQuitWithTheTerminalRestored) {
  OrvanePane pane;
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
  pane.type("bogus");
  pane.press("Enter");
  // The parser's text, a blank line, and the prompt again.
  std::vector<std::string> expected = {"> bogus"};
  for (const auto& row : rows_of(orvane::repl::parse_input("bogus").error() + "\n")) {
    expected.push_back(row);
  }
  expected.push_back(">");
  ASSERT_TRUE(pane.wait_for([&](const auto& rows) { return rows == expected; })) << pane.shown();
  // A reply, then the prompt again.
  pane.type("info");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for([](const auto& rows) {
    return rows.size() >= 3 && rows[rows.size() - 3] == "> info" &&
           rows[rows.size() - 2] ==
               R"({"error":{"message":"'Info' command failed: device '' not found."}})" &&
           rows.back() == ">";
  })) << pane.shown();
  pane.type("quit");
  pane.press("Enter");
  EXPECT_EQ(pane.exit_status(), "0");
  EXPECT_TRUE(pane.terminal_restored());
  EXPECT_EQ(read_file(pane.dir() / ".orvane_history"), "#V2\nbogus\ninfo\nquit\n");
}

TEST_F(PromptOnTerminal, CtrlCWhileTypingEndsThePrompt) {
  OrvanePane pane;
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
  pane.type("select half typ");
  ASSERT_TRUE(pane.wait_for_last_row("> select half typ")) << pane.shown();
  pane.press("C-c");
  EXPECT_EQ(pane.exit_status(), "0");
  EXPECT_TRUE(pane.terminal_restored());
  // Nothing was entered: no history file.
  EXPECT_FALSE(std::filesystem::exists(pane.dir() / ".orvane_history"));
}

TEST_F(PromptOnTerminal, CtrlDOnAnEmptyLineEndsThePromptAndSavesTheHistory) {
  OrvanePane pane("--pretty");
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
  pane.type("list devices");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for([](const auto& rows) {
    return rows ==
           std::vector<std::string>{
               "> list devices", "{", R"(  "list": {)", R"(    "devices": [])", "  }", "}", ">"};
  })) << pane.shown();
  pane.press("C-d");
  EXPECT_EQ(pane.exit_status(), "0");
  EXPECT_TRUE(pane.terminal_restored());
  EXPECT_EQ(read_file(pane.dir() / ".orvane_history"), "#V2\nlist devices\n");
}

}  // namespace
