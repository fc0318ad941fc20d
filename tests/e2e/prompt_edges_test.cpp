// The prompt at the edges of how people use it: standard output redirected while typing at
// a terminal, locales that are not UTF-8, pastes, signals, and output that cannot be
// written.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/case_name.hpp"
#include "support/run_process.hpp"
#include "support/run_program.hpp"
#include "support/scratch_dir.hpp"
#include "support/tmux_pane.hpp"

namespace {

using test_support::read_file;

constexpr std::string_view kInfoWithoutDevice =
    "{\"error\":{\"message\":\"'Info' command failed: device '' not found.\"}}\n";

class PromptEdgesOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::find_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  }
};

// orvane in an 80x24 pane, its command line being `before` orvane `after` (shell words).
test_support::RecordedProgramPane orvane_pane(const std::string& before, const std::string& after) {
  return {"orvane", 80, 24, before + " '" ORVANE_BINARY "' " + after};
}

// Ctrl-C ended `orvane > out.json` by the signal: status 130, no quit and no history.
TEST_F(PromptEdgesOnTerminal, CtrlCWithOutputToAFileEndsThePromptAndSavesTheHistory) {
  auto pane = orvane_pane("", "> out.json");
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
  pane.type("info");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
  pane.type("sel");
  ASSERT_TRUE(pane.wait_for_last_row("> sel")) << pane.shown();
  pane.press("C-c");
  EXPECT_EQ(pane.exit_status(), "0");
  EXPECT_TRUE(pane.terminal_restored());
  EXPECT_EQ(read_file(pane.dir() / ".orvane_history"), "#V2\ninfo\n");
  // The data holds the reply alone: the prompt and the editing went to the terminal.
  EXPECT_EQ(read_file(pane.dir() / "out.json"), kInfoWithoutDevice);
}

struct Locale {
  std::string name;
  std::string env;  // shell words before the program
};

class EditingInAnyLocale : public PromptEdgesOnTerminal,
                           public ::testing::WithParamInterface<Locale> {};

// Under a locale that was not UTF-8, Backspace removed one byte of "é" and sent invalid text.
TEST_P(EditingInAnyLocale, WorksByCharacter) {
  auto pane = orvane_pane(GetParam().env, "");
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
  pane.type("select é");
  pane.press("BSpace");
  pane.type("x");
  ASSERT_TRUE(pane.wait_for_last_row("> select x")) << pane.shown();
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
  // A wide character takes two columns; the cursor moves over it whole.
  pane.type("select 日本語");
  pane.press("Left");
  pane.press("BSpace");
  ASSERT_TRUE(pane.wait_for_last_row("> select 日語")) << pane.shown();
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
  pane.type("quit");
  pane.press("Enter");
  EXPECT_EQ(pane.exit_status(), "0");
  EXPECT_EQ(read_file(pane.dir() / ".orvane_history"), "#V2\nselect x\nselect 日語\nquit\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, EditingInAnyLocale,
                         ::testing::Values(Locale{"Unset", "env -u LANG -u LC_ALL -u LC_CTYPE"},
                                           Locale{"C", "env -u LANG LC_ALL=C"},
                                           Locale{"MissingUtf8", "env LC_ALL=xx_ZZ.UTF-8"}),
                         test_support::CaseName());

// After Esc (a prefix key) the first Ctrl-C only beeped.
TEST_F(PromptEdgesOnTerminal, CtrlCAfterAPrefixKeyEndsThePrompt) {
  for (const char* prefix : {"Escape", "C-x"}) {
    auto pane = orvane_pane("", "");
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
    pane.type("info");
    pane.press(prefix);
    pane.press("C-c");
    EXPECT_EQ(pane.exit_status(), "0") << prefix;
    EXPECT_TRUE(pane.terminal_restored()) << prefix;
  }
}

// SIGTERM or SIGHUP while the editor read a line at the terminal ended the process at once:
// its devices were never told to stop, and the history was lost.
TEST_F(PromptEdgesOnTerminal, ATerminationSignalQuitsAndGivesTheTerminalBack) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    auto pane = orvane_pane("sh -c 'echo $$ > pid; exec \"$0\"'", "");
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
    pane.type("info");
    pane.press("Enter");
    ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
    pane.type("half typed");
    ASSERT_TRUE(pane.wait_for_last_row("> half typed")) << pane.shown();
    const pid_t pid = std::stoi(read_file(pane.dir() / "pid"));
    ASSERT_EQ(::kill(pid, signal), 0);
    EXPECT_EQ(pane.exit_status(), "0") << signal;
    EXPECT_TRUE(pane.terminal_restored()) << signal;
    EXPECT_EQ(read_file(pane.dir() / ".orvane_history"), "#V2\ninfo\n") << signal;
  }
}

// Bracketed paste joined a pasted block into one line with embedded line ends.
TEST_F(PromptEdgesOnTerminal, APastedBlockRunsOneCommandPerLine) {
  auto pane = orvane_pane("", "");
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
  pane.paste("select a\ninfo\n");
  ASSERT_TRUE(
      pane.wait_for_row(std::string(kInfoWithoutDevice.substr(0, kInfoWithoutDevice.size() - 1))))
      << pane.shown();
  ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
  pane.type("quit");
  pane.press("Enter");
  EXPECT_EQ(pane.exit_status(), "0");
  EXPECT_EQ(read_file(pane.dir() / ".orvane_history"), "#V2\nselect a\ninfo\nquit\n");
}

struct Unwritable {
  std::string name;
  std::string arguments;
};

class OutputToAFullDevice : public ::testing::TestWithParam<Unwritable> {};

// `schema`, `--help` and `--version` reported success when nothing could be written.
TEST_P(OutputToAFullDevice, EndsWithAFailureStatus) {
  test_support::ScratchDir dir;
  const auto run = test_support::run_process(
      "/bin/sh", {"-c", "exec \"$0\" " + GetParam().arguments + " > /dev/full", ORVANE_BINARY},
      {.cwd = dir.path().string()});
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: No space left on device (os error 28)\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputToAFullDevice,
                         ::testing::Values(Unwritable{"Schema", "schema --output out"},
                                           Unwritable{"Help", "--help"},
                                           Unwritable{"Version", "--version"}),
                         test_support::CaseName());

}  // namespace
