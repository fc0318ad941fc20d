// The editor as a user meets it: a small prompt program (tests/support/line_editor_demo)
// runs in a tmux pane, the test types with send-keys and reads the screen with
// capture-pane.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.hpp"

extern char** environ;

namespace {

struct Run {
  int status = -1;
  std::string out;
};

// Runs a program with its standard output captured.
Run run(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  Run result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (spawned != 0) return {};
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool have_tmux() { return run({"tmux", "-V"}).status == 0; }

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

// One 80x24 tmux pane on a server of its own, running the demo program in a scratch
// directory (also its HOME, with an empty inputrc). The pane's shell records the
// terminal's settings before and after the program and its exit status.
class Pane {
 public:
  static constexpr int kWidth = 80;

  explicit Pane(bool with_feed) {
    ::mkfifo((dir_ / "feed").c_str(), 0600);
    std::ofstream(dir_ / "inputrc");
    const std::string d = dir_.path().string();
    std::string command = "cd '" + d + "' && export HOME='" + d + "' INPUTRC='" + d +
                          "/inputrc' && stty -g > before && '" LINE_EDITOR_DEMO "'";
    if (with_feed) command += " --feed '" + d + "/feed'";
    command += "; echo $? > status.tmp; stty -g > after; mv status.tmp status; exec sleep 600";
    started_ = tmux({"new-session", "-d", "-s", "demo", "-x", std::to_string(kWidth), "-y", "24",
                     command}) == 0;
  }
  ~Pane() { tmux({"kill-server"}); }

  bool started() const { return started_; }

  void type(const std::string& text) { tmux({"send-keys", "-t", "demo", "-l", text}); }
  void press(const std::string& key) { tmux({"send-keys", "-t", "demo", key}); }
  void feed(const std::string& text) { std::ofstream(dir_ / "feed") << text << '\n'; }

  // The screen's rows down to the last one with text, trailing blanks cut.
  std::vector<std::string> screen() {
    const Run captured = run({"tmux", "-S", socket(), "capture-pane", "-p", "-t", "demo"});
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
  bool wait_for_row(const std::string& row) {
    return wait_for(
        [&](const auto& rows) { return std::find(rows.begin(), rows.end(), row) != rows.end(); });
  }
  bool wait_for_last_row(const std::string& row) {
    return wait_for([&](const auto& rows) { return !rows.empty() && rows.back() == row; });
  }
  std::string shown() const {
    std::string text;
    for (const auto& row : last_screen_) text += "|" + row + "\n";
    return text;
  }

  // The program's exit status, once it has ended (up to ten seconds).
  std::string exit_status() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(dir_ / "status")) {
      if (std::chrono::steady_clock::now() > deadline) return "still running";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return rstrip(read_file(dir_ / "status"));
  }
  std::string settings_before() const { return read_file(dir_ / "before"); }
  std::string settings_after() const { return read_file(dir_ / "after"); }

 private:
  std::string socket() const { return (dir_ / "tmux.sock").string(); }
  int tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", socket(), "-f", "/dev/null"});
    return run(args).status;
  }

  test_support::ScratchDir dir_;
  bool started_ = false;
  std::vector<std::string> last_screen_;
};

class LineEditorOnTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed; terminal tests skipped";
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

TEST_F(LineEditorOnTmux, PrintedTextAddsNoLineEndWhileNoLineIsRead) {
  Pane pane(true);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for_last_row(">")) << pane.shown();
  pane.type("hold");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_row("holding")) << pane.shown();
  pane.feed("{\"packet\":2}");
  EXPECT_TRUE(pane.wait_for([](const auto& rows) {
    return rows == std::vector<std::string>{"> hold", "holding", "{\"packet\":2}got: hold", ">"};
  })) << pane.shown();
  pane.press("C-d");
  EXPECT_EQ(pane.exit_status(), "0");
}

}  // namespace
