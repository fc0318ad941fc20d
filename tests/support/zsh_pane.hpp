// An interactive zsh in a tmux pane on a server of its own, for tests of zsh completion
// scripts: compinit runs, and the directory holding the script (as "_<bin>") is on $fpath,
// the way such a script is installed.
#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.hpp"

namespace test_support {

class ZshPane {
 public:
  // `dir` holds the script and is the shell's working directory and ZDOTDIR.
  explicit ZshPane(std::string dir) : dir_(std::move(dir)) {
    std::ofstream(dir_ + "/.zshrc")
        << "PS1='> '\nfpath=('" << dir_ << "' $fpath)\n"
        << "autoload -U compinit && compinit -u -d '" << dir_ << "/.zcompdump'\n";
    started_ = tmux({"new-session", "-d", "-s", "zsh", "-x", "160", "-y", "40",
                     "cd '" + dir_ + "' && ZDOTDIR='" + dir_ + "' exec zsh -d -i"}) == 0;
  }
  ~ZshPane() { tmux({"kill-server"}); }
  ZshPane(const ZshPane&) = delete;
  ZshPane& operator=(const ZshPane&) = delete;

  bool started() const { return started_; }

  // Types `text` on an empty line and presses Tab, then types `sentinel`, so that what Tab
  // did (or did not do) shows on the line before the sentinel.
  void complete(const std::string& text, const std::string& sentinel = "@") {
    tmux({"send-keys", "-t", "zsh", "C-u", "C-l"});
    tmux({"send-keys", "-t", "zsh", "-l", text});
    tmux({"send-keys", "-t", "zsh", "Tab"});
    if (!sentinel.empty()) tmux({"send-keys", "-t", "zsh", "-l", sentinel});
  }

  // The screen's rows down to the last one with text, trailing blanks cut.
  std::vector<std::string> screen() {
    const auto captured = run_program({"tmux", "-S", socket(), "capture-pane", "-p", "-t", "zsh"});
    std::vector<std::string> rows;
    std::istringstream in(captured.out);
    for (std::string row; std::getline(in, row);) {
      while (!row.empty() && row.back() == ' ') row.pop_back();
      rows.push_back(row);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }

  // Waits up to ten seconds for a row equal to `row`.
  bool wait_for_row(const std::string& row) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      last_ = screen();
      if (std::find(last_.begin(), last_.end(), row) != last_.end()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const std::vector<std::string>& last_screen() const { return last_; }
  std::string shown() const {
    std::string text;
    for (const auto& row : last_) text += "|" + row + "\n";
    return text;
  }

 private:
  std::string socket() const { return dir_ + "/tmux.sock"; }
  int tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", socket(), "-f", "/dev/null"});
    return run_program(args).status;
  }

  std::string dir_;
  bool started_ = false;
  std::vector<std::string> last_;
};

}  // namespace test_support
