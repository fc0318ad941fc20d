// A tmux pane on a server of its own, for tests that drive a program on a real terminal:
// they type with send-keys and read the screen with capture-pane. Also the pieces for a
// program run by a recording shell, which notes the terminal's settings before and after
// the program and its exit status in files of the pane's directory.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.hpp"
#include "support/scratch_dir.hpp"

namespace test_support {

// One session running `command` through the default shell, started in a scratch directory
// that also holds the server's socket. The server is killed with the pane.
class TmuxPane {
 public:
  using Screen = std::vector<std::string>;

  TmuxPane(std::string session, int width, int height, const std::string& command)
      : session_(std::move(session)) {
    started_ = tmux({"new-session", "-d", "-s", session_, "-x", std::to_string(width), "-y",
                     std::to_string(height), "-c", dir_.path().string(), command}) == 0;
  }
  ~TmuxPane() { tmux({"kill-server"}); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  bool started() const { return started_; }
  // The pane's starting directory.
  const std::filesystem::path& dir() const { return dir_.path(); }

  void type(const std::string& text) { tmux({"send-keys", "-t", session_, "-l", text}); }
  void press(const std::string& key) { tmux({"send-keys", "-t", session_, key}); }
  // Pastes `text` as a terminal does: line feeds arrive as carriage returns, between the
  // bracketed-paste marks when the program asked for them.
  void paste(const std::string& text) {
    tmux({"set-buffer", "--", text});
    tmux({"paste-buffer", "-p", "-t", session_});
  }

  // The screen's rows down to the last one with text, trailing blanks cut.
  Screen screen() {
    const auto captured =
        run_program({"tmux", "-S", socket(), "capture-pane", "-p", "-t", session_});
    Screen rows;
    std::istringstream in(captured.out);
    for (std::string row; std::getline(in, row);) {
      while (!row.empty() && row.back() == ' ') row.pop_back();
      rows.push_back(row);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }

  // Waits up to ten seconds for the screen to satisfy `wanted`.
  bool wait_for(const std::function<bool(const Screen&)>& wanted) {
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
        [&](const Screen& rows) { return std::find(rows.begin(), rows.end(), row) != rows.end(); });
  }
  bool wait_for_last_row(const std::string& row) {
    return wait_for([&](const Screen& rows) { return !rows.empty() && rows.back() == row; });
  }

  // The screen the last wait saw, and the same as text for a failure message.
  const Screen& last_screen() const { return last_screen_; }
  std::string shown() const {
    std::string text;
    for (const auto& row : last_screen_) text += "|" + row + "\n";
    return text;
  }

 private:
  std::string socket() const { return (dir_ / "tmux.sock").string(); }
  int tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", socket(), "-f", "/dev/null"});
    return run_program(args).status;
  }

  ScratchDir dir_;
  std::string session_;
  bool started_ = false;
  Screen last_screen_;
};

// The shell command that runs `program_line` (shell words) with the starting directory as
// its HOME, an empty inputrc there, and notes the terminal's settings before and after it
// ("before", "after") and its exit status ("status", written last, in one step). The shell
// then stays, so that the pane keeps what the program left on the screen.
inline std::string recording_shell_command(const std::string& program_line) {
  return "export HOME=\"$PWD\" INPUTRC=\"$PWD/inputrc\" && : > inputrc && stty -g > before && " +
         program_line + "; echo $? > status.tmp; stty -g > after; mv status.tmp status;" +
         " exec sleep 600";
}

// A program in a pane of its own, run by the recording shell.
class RecordedProgramPane : public TmuxPane {
 public:
  RecordedProgramPane(std::string session, int width, int height, const std::string& program_line)
      : TmuxPane(std::move(session), width, height, recording_shell_command(program_line)) {}

  // The program's exit status once it has ended (up to ten seconds).
  std::string exit_status() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(dir() / "status")) {
      if (std::chrono::steady_clock::now() > deadline) return "still running";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string status = read_file(dir() / "status");
    while (!status.empty() && (status.back() == '\n' || status.back() == ' ')) status.pop_back();
    return status;
  }
  std::string settings_before() const { return read_file(dir() / "before"); }
  std::string settings_after() const { return read_file(dir() / "after"); }
  bool terminal_restored() const { return settings_after() == settings_before(); }
};

}  // namespace test_support
