// Runs another program (a shell, say) found on PATH, with standard input from /dev/null and
// its standard output and error captured, for tests that check what such a program makes of
// our output.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_process.hpp"

namespace test_support {

using ProgramRun = ProcessRun;

// The program's path when `name` is found on PATH.
inline std::optional<std::string> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    const std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// `argv[0]` is looked up on PATH. Waits for the program to end.
inline ProgramRun run_program(const std::vector<std::string>& argv) {
  const auto path = argv.empty() ? std::nullopt : find_program(argv.front());
  if (!path) return {};
  return run_process(*path, std::vector<std::string>(argv.begin() + 1, argv.end()));
}

}  // namespace test_support
