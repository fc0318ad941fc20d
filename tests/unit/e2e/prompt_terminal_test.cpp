// The orvane binary's prompt on a real terminal: the binary runs in a tmux pane, the test
// types with send-keys and reads the screen with capture-pane.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "repl/parse.hpp"
#include "support/run_program.hpp"
#include "support/scratch_dir.hpp"

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string rstrip(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  return text;
}

// One 80x24 tmux pane on a server of its own, running orvane with a scratch directory as
// its working directory and HOME. The pane's shell records the terminal's settings before
// and after the program, and its exit status.
class OrvanePane {
 public:
  explicit OrvanePane(const std::string& arguments = "") {
    std::ofstream(dir_ / "inputrc");
    const std::string d = dir_.path().string();
    const std::string command = "cd '" + d + "' && export HOME='" + d + "' INPUTRC='" + d +
                                "/inputrc' && stty -g > before && '" ORVANE_BINARY "' " +
                                arguments +
                                "; echo $? > status.tmp; stty -g > after; mv status.tmp status;"
                                " exec sleep 600";
    started_ = tmux({"new-session", "-d", "-s", "orvane", "-x", "80", "-y", "24", command}) == 0;
  }
  ~OrvanePane() { tmux({"kill-server"}); }
  OrvanePane(const OrvanePane&) = delete;
  OrvanePane& operator=(const OrvanePane&) = delete;

  bool started() const { return started_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  void type(const std::string& text) { tmux({"send-keys", "-t", "orvane", "-l", text}); }
  void press(const std::string& key) { tmux({"send-keys", "-t", "orvane", key}); }

  // The screen's rows down to the last one with text, trailing blanks cut.
  std::vector<std::string> screen() {
    const auto captured =
        test_support::run_program({"tmux", "-S", socket(), "capture-pane", "-p", "-t", "orvane"});
    std::vector<std::string> rows;
    std::istringstream in(captured.out);
    for (std::string row; std::getline(in, row);) rows.push_back(rstrip(row));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }

  // Waits up to ten seconds for the screen to satisfy `wanted`.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      last_screen_ = screen();
      if (wanted(last_screen_)) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool wait_for_last_row(const std::string& row) {
    return wait_for([&](const auto& rows) { return !rows.empty() && rows.back() == row; });
  }
  std::string shown() const {
    std::string text;
    for (const auto& row : last_screen_) text += "|" + row + "\n";
    return text;
  }

  // The program's exit status once it has ended (up to ten seconds).
  std::string exit_status() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(dir_ / "status")) {
      if (std::chrono::steady_clock::now() > deadline) return "still running";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return rstrip(read_file(dir_ / "status"));
  }
  bool terminal_restored() const { return read_file(dir_ / "after") == read_file(dir_ / "before"); }

 private:
  std::string socket() const { return (dir_ / "tmux.sock").string(); }
  int tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", socket(), "-f", "/dev/null"});
    return test_support::run_program(args).status;
  }

  test_support::ScratchDir dir_;
  bool started_ = false;
  std::vector<std::string> last_screen_;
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
  // A command nobody answers yet gives the prompt back.
  pane.type("info");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for([](const auto& rows) {
    return rows.size() >= 2 && rows[rows.size() - 2] == "> info" && rows.back() == ">";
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
    return rows == std::vector<std::string>{"> list devices", ">"};
  })) << pane.shown();
  pane.press("C-d");
  EXPECT_EQ(pane.exit_status(), "0");
  EXPECT_TRUE(pane.terminal_restored());
  EXPECT_EQ(read_file(pane.dir() / ".orvane_history"), "#V2\nlist devices\n");
}

}  // namespace
