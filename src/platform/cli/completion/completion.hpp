// Shell completion scripts for a command-line grammar.
//
// The generators walk the grammar value: every visible option (short and long name, whether
// it takes a value, its accepted words), every positional argument and every nested
// subcommand, the `help` subcommand that building adds included; hidden arguments, hidden
// subcommands and hidden words are left out, aliases are understood but not offered. Each
// script completes one executable name and works in the shell's usual way:
//
//   bash        a `_name` function registered with `complete -F`
//   zsh         a `#compdef name` file built on `_arguments`, also loadable with `source`
//   fish        `complete -c name ...` lines with conditions on the subcommand reached
//   PowerShell  a `Register-ArgumentCompleter -Native` script block
//
// Words before the cursor are followed as the parser reads them: option values (also after
// "=" and attached to a short option), "--", subcommand words and positional slots.
#pragma once

#include <string>
#include <string_view>

#include "platform/cli/command.hpp"

namespace platform::cli::completion {

enum class Shell { Bash, Zsh, Fish, PowerShell };

// The script for `shell` completing `bin_name` with the grammar of `command` (built or not;
// it is built here). The text ends with a line end.
std::string generate(Shell shell, const Command& command, std::string_view bin_name);

}  // namespace platform::cli::completion
