// One piece of input (a trimmed, non-empty part of a line split at ';') to a command, or to
// the text the user is to see: a help page or the parser's error message.
#pragma once

#include <string>
#include <string_view>

#include "platform/result/expected.hpp"
#include "repl/commands.hpp"

namespace orvane::repl {

// The piece is split into words at Unicode white space (no quoting, no escaping) and parsed
// with the grammar of the command language, built at the first call and shared, unchanged,
// by every later one. A piece that is no valid command, or asks for help, gives the text to
// show: plain (never an escape sequence), ending with a line end. One parse leaves no trace
// on the next; safe to call from several threads at once.
platform::Expected<UserCommand, std::string> parse_input(std::string_view piece);

}  // namespace orvane::repl
