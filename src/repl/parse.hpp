// One piece of input (a trimmed, non-empty part of a line split at ';') to a command, or to
// the text the user is to see: a help page or the parser's error message.
#pragma once

#include <string>
#include <string_view>

#include "platform/result/expected.hpp"
#include "repl/commands.hpp"

namespace orvane::repl {

// The piece is split into words at Unicode white space (no quoting, no escaping) and parsed
// with a grammar built for this call alone. A piece that is no valid command, or asks for
// help, gives the text to show: plain (never an escape sequence), ending with a line end.
// Keeps nothing between calls; safe to call from several threads at once.
platform::Expected<UserCommand, std::string> parse_input(std::string_view piece);

}  // namespace orvane::repl
