// The `completion` subcommand: writes the shell completion script of the program's command
// line.
#pragma once

#include <cstdio>

#include "repl/cli.hpp"

namespace orvane::cmd::completion {

// Writes the script for `shell` that completes the command line of "orvane" (its options,
// `repl`, `dfu`, `completion` with its shells, `schema` and `help`; nothing of the
// interactive command language) to `out` and flushes it. A write that fails, the flush
// included, is a panic: "failed to write completion file: " and the system's error text.
void main(repl::CompletionShell shell, std::FILE* out = stdout);

}  // namespace orvane::cmd::completion
