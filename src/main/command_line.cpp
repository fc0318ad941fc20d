/*
 * Copies argv into strings for the parser; on failure the parser's error becomes the exit status,
 * the stream to print to and the rendered text.
 */
#include "main/command_line.hpp"

#include <unistd.h>

#include <vector>

#include "platform/term/colour.hpp"

namespace orvane::app {

platform::Expected<repl::BridgeCli, CommandLineExit> parse_command_line(int argc,
                                                                        const char* const* argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  // An empty argv gets the program name as its first argument, so the parser always sees one.
  if (args.empty()) args.emplace_back(repl::kProgramName);

  auto parsed = repl::BridgeCli::try_parse_from(args);
  if (parsed) return std::move(parsed).value();

  const auto& error = parsed.error();
  const bool to_stderr = error.use_stderr();
  const bool styled = platform::term::colour_enabled_for(to_stderr ? STDERR_FILENO : STDOUT_FILENO);
  return platform::unexpected(CommandLineExit{error.exit_code(), to_stderr, error.render(styled)});
}

}  // namespace orvane::app
