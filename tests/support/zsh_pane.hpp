// An interactive zsh in a tmux pane on a server of its own, for tests of zsh completion
// scripts: compinit runs, and the directory holding the script (as "_<bin>") is on $fpath,
// the way such a script is installed.
#pragma once

#include <fstream>
#include <string>

#include "support/tmux_pane.hpp"

namespace test_support {

class ZshPane : public TmuxPane {
 public:
  // `dir` holds the script and is the shell's working directory and ZDOTDIR.
  explicit ZshPane(const std::string& dir) : TmuxPane("zsh", 160, 40, zsh_command(dir)) {}

  // Types `text` on an empty line and presses Tab, then types `sentinel`, so that what Tab
  // did (or did not do) shows on the line before the sentinel.
  void complete(const std::string& text, const std::string& sentinel = "@") {
    press("C-u");
    press("C-l");
    type(text);
    press("Tab");
    if (!sentinel.empty()) type(sentinel);
  }

 private:
  // Writes the shell's startup file before the pane starts it.
  static std::string zsh_command(const std::string& dir) {
    std::ofstream(dir + "/.zshrc")
        << "PS1='> '\nfpath=('" << dir << "' $fpath)\n"
        << "autoload -U compinit && compinit -u -d '" << dir << "/.zcompdump'\n";
    return "cd '" + dir + "' && ZDOTDIR='" + dir + "' exec zsh -d -i";
  }
};

}  // namespace test_support
