/*
 * Turns a command grammar into one shell's completion script: the grammar is walked into a Tree
 * once and handed to that shell's writer.
 */
#include "platform/cli/completion/completion.hpp"

#include "platform/cli/completion/generators.hpp"
#include "platform/cli/completion/tree.hpp"

namespace platform::cli::completion {

std::string generate(Shell shell, const Command& command, std::string_view bin_name) {
  const Tree tree = walk(command, std::string(bin_name));
  switch (shell) {
    case Shell::Bash:
      return bash_script(tree);
    case Shell::Zsh:
      return zsh_script(tree);
    case Shell::Fish:
      return fish_script(tree);
    case Shell::PowerShell:
      return powershell_script(tree);
  }
  // A Shell value outside the four cases gives empty text.
  return {};
}

}  // namespace platform::cli::completion
