// Asks real shells what a completion script offers: bash through COMP_WORDS and COMP_CWORD
// as bash itself fills them, fish through `complete -C`.
#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.hpp"

namespace test_support {

struct Completions {
  bool ran = false;  // the shell ran the script and the query without error
  std::vector<std::string> words;
  std::string err;
};

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Loads the bash script, takes the completion function registered for `bin`, sets
// COMP_WORDS to `words` with the cursor in the last one and returns COMPREPLY.
inline Completions bash_complete(const std::string& script, const std::string& bin,
                                 const std::vector<std::string>& words) {
  static constexpr const char* kQuery = R"SH(
set -u
source "$1" || exit 3
registration="$(complete -p "$2")" || exit 4
fn="${registration##*-F }"; fn="${fn%% *}"
shift 2
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
COMPREPLY=()
"$fn" || exit 5
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
)SH";
  std::vector<std::string> argv{"bash", "--norc", "--noprofile", "-c", kQuery, "bash", script, bin};
  argv.insert(argv.end(), words.begin(), words.end());
  const ProgramRun run = run_program(argv);
  return {run.started && run.status == 0, lines_of(run.out), run.err};
}

// Loads the fish script in directory `cwd` and returns the words (without descriptions)
// that fish offers for the command line `line`, the cursor at its end.
inline Completions fish_complete(const std::string& script, const std::string& cwd,
                                 const std::string& line) {
  const ProgramRun run = run_program(
      {"fish", "--no-config", "-c",
       "cd $argv[1]; and source $argv[2]; or exit 3; complete -C $argv[3]", cwd, script, line});
  Completions result{run.started && run.status == 0, {}, run.err};
  for (const auto& entry : lines_of(run.out))
    result.words.push_back(entry.substr(0, entry.find('\t')));
  return result;
}

}  // namespace test_support
