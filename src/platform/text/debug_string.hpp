// The debug form of a text: quoted, with quotes, backslashes and control characters
// escaped, so that a value shown inside a message can always be told apart.
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Appends "text" with '"' and '\\' backslash-escaped, \t \r \n \0 as such, and every
// other character that is not printable (controls, format characters, separators other than
// the space, unassigned and private-use code points) or that is a combining mark as
// \u{hex}. A byte that is not part of well-formed UTF-8 is written as \xhh.
void append_debug_quoted(std::string& out, std::string_view text);
std::string debug_quoted(std::string_view text);

// The text unquoted, for a value shown between quotes of its own ('name'): every character
// that append_debug_quoted escapes is escaped the same way, save '"' and '\\', which stay
// as they are.
std::string escape_unprintable(std::string_view text);

}  // namespace platform::text
