// The first step of start-up: the command line, or the text and status the program ends with.
#pragma once

#include <string>

#include "platform/result/expected.hpp"
#include "repl/cli.hpp"

namespace orvane::app {

// What to print instead of running: a parse error, or the help or version text.
struct CommandLineExit {
  int status = 0;
  bool to_stderr = false;
  std::string text;
};

// Parses argv. The text of an exit is styled for a terminal only when the colour rule
// allows it for the stream it goes to.
platform::Expected<repl::BridgeCli, CommandLineExit> parse_command_line(int argc,
                                                                        const char* const* argv);

}  // namespace orvane::app
