// One script writer per shell, each working from the walked grammar.
#pragma once

#include <string>

#include "platform/cli/completion/tree.hpp"

namespace platform::cli::completion {

std::string bash_script(const Tree& tree);
std::string zsh_script(const Tree& tree);
std::string fish_script(const Tree& tree);
std::string powershell_script(const Tree& tree);

}  // namespace platform::cli::completion
