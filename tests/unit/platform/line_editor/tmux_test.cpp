// The editor as a user meets it: a small prompt program (tests/support/line_editor_demo)
// runs in a tmux pane, the test types with send-keys and reads the screen with
// capture-pane.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/tmux_pane.hpp"

namespace {

// One 80x24 pane running the demo program, with the pane's directory as its working
// directory and HOME; with a feed, lines written to the FIFO "feed" there are printed
// while the prompt is up.
class Pane : public test_support::RecordedProgramPane {
 public:
  static constexpr int kWidth = 80;

  explicit Pane(bool with_feed)
      : RecordedProgramPane("demo", kWidth, 24,
                            with_feed ? "mkfifo -m 600 feed && '" LINE_EDITOR_DEMO "' --feed feed"
                                      : "'" LINE_EDITOR_DEMO "'") {}

  void feed(const std::string& text) { std::ofstream(dir() / "feed") << text << '\n'; }
};

class LineEditorOnTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::find_program("tmux"))
      GTEST_SKIP() << "tmux is not installed; terminal tests skipped";
  }
};

TEST_F(LineEditorOnTmux, ShowsThePromptAndReturnsTypedLinesUntilCtrlD) {
  Pane pane(false);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
  pane.type("connect --all");
  pane.press("Enter");
  // Keys go in only while a line is read: typed ahead, the terminal would take them.
  ASSERT_TRUE(pane.wait_for([](const auto& rows) {
    return rows == std::vector<std::string>{"> connect --all", "got: connect --all", ">"};
  })) << pane.shown();
  pane.press("C-d");
  EXPECT_EQ(pane.exit_status(), "0");
  EXPECT_TRUE(pane.wait_for([](const auto& rows) {
    return rows == std::vector<std::string>{"> connect --all", "got: connect --all", ">", "eof"};
  })) << pane.shown();
  EXPECT_EQ(pane.settings_after(), pane.settings_before());
}

TEST_F(LineEditorOnTmux, CtrlCEndsTheReadAndRestoresTheTerminal) {
  Pane pane(false);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
  pane.type("half typed");
  ASSERT_TRUE(pane.wait_for_last_row("> half typed")) << pane.shown();
  pane.press("C-c");
  EXPECT_EQ(pane.exit_status(), "0");
  ASSERT_TRUE(pane.wait_for_row("interrupted")) << pane.shown();
  EXPECT_EQ(pane.screen(), (std::vector<std::string>{"> half typed^C", "interrupted"}));
  EXPECT_EQ(pane.settings_after(), pane.settings_before());
}

// A termination or hang-up signal during a read left the user's shell in raw mode. The demo
// handles neither, so it still ends by the signal, once the terminal is given back.
TEST_F(LineEditorOnTmux, ASignalThatEndsTheProgramGivesTheTerminalBackFirst) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    test_support::RecordedProgramPane pane(
        "demo", Pane::kWidth, 24, "sh -c 'echo $$ > pid; exec \"$0\"' '" LINE_EDITOR_DEMO "'");
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
    pane.type("half typed");
    ASSERT_TRUE(pane.wait_for_last_row("> half typed")) << pane.shown();
    std::ifstream pid_file(pane.dir() / "pid");
    pid_t pid = 0;
    ASSERT_TRUE(pid_file >> pid);
    ASSERT_EQ(::kill(pid, signal), 0);
    EXPECT_EQ(pane.exit_status(), std::to_string(128 + signal));
    EXPECT_TRUE(pane.terminal_restored()) << signal;
  }
}

TEST_F(LineEditorOnTmux, ArrowKeysStepThroughTheHistory) {
  Pane pane(false);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
  for (const std::string line : {"first", "second"}) {
    pane.type(line);
    pane.press("Enter");
    ASSERT_TRUE(pane.wait_for([&](const auto& rows) {
      return rows.size() >= 2 && rows[rows.size() - 2] == "got: " + line && rows.back() == ">";
    })) << pane.shown();
  }
  pane.press("Up");
  pane.press("Up");
  ASSERT_TRUE(pane.wait_for_last_row("> first")) << pane.shown();
  pane.press("Down");
  ASSERT_TRUE(pane.wait_for_last_row("> second")) << pane.shown();
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for([](const auto& rows) {
    return std::count(rows.begin(), rows.end(), "got: second") == 2 && rows.back() == ">";
  })) << pane.shown();
  pane.press("C-d");
  EXPECT_EQ(pane.exit_status(), "0");
}

TEST_F(LineEditorOnTmux, PrintedTextGoesAboveTheHalfTypedLine) {
  // A short partial line, and one that wraps onto a second row.
  for (const std::string& partial : {std::string("sel"), "select " + std::string(90, 'x')}) {
    SCOPED_TRACE(partial);
    Pane pane(true);
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
    pane.type(partial);
    std::vector<std::string> prompt_rows;
    const std::string prompt_line = "> " + partial;
    for (std::size_t at = 0; at < prompt_line.size(); at += Pane::kWidth) {
      prompt_rows.push_back(prompt_line.substr(at, Pane::kWidth));
    }
    ASSERT_TRUE(pane.wait_for([&](const auto& rows) { return rows == prompt_rows; }))
        << pane.shown();

    pane.feed("{\"packet\":1}");
    std::vector<std::string> expected = {"{\"packet\":1}"};
    expected.insert(expected.end(), prompt_rows.begin(), prompt_rows.end());
    EXPECT_TRUE(pane.wait_for([&](const auto& rows) { return rows == expected; })) << pane.shown();

    pane.type("!");
    pane.press("Enter");
    // The answer, however many rows it wraps onto, then the next prompt.
    EXPECT_TRUE(pane.wait_for([&](const auto& rows) {
      auto row = std::find_if(rows.begin(), rows.end(),
                              [](const auto& r) { return r.starts_with("got: "); });
      std::string got;
      for (; row != rows.end() && *row != ">"; ++row) got += *row;
      return got == "got: " + partial + "!" && rows.back() == ">";
    })) << pane.shown();
    pane.press("C-d");
    EXPECT_EQ(pane.exit_status(), "0");
    EXPECT_EQ(pane.settings_after(), pane.settings_before());
  }
}

TEST_F(LineEditorOnTmux, PrintedTextEndsItsRowWhileNoLineIsRead) {
  // Texts printed while the prompt waited for a reply shared one row, the reply glued on.
  Pane pane(true);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
  pane.type("hold");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_row("holding")) << pane.shown();
  pane.feed("{\"packet\":2}");
  EXPECT_TRUE(pane.wait_for([](const auto& rows) {
    return rows ==
           std::vector<std::string>{"> hold", "holding", "{\"packet\":2}", "got: hold", ">"};
  })) << pane.shown();
  pane.press("C-d");
  EXPECT_EQ(pane.exit_status(), "0");
}

}  // namespace
