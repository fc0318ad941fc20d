// Splitting a text into words at Unicode white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// True for the code points with the Unicode White_Space property: tab, line feed, vertical
// tab, form feed, carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t c);

// The words of `text`: the runs of characters between runs of white space, in order, never
// empty. Nothing else is special (no quoting, no escaping). Bytes that are not valid UTF-8
// are kept as ordinary characters of a word.
std::vector<std::string> split_whitespace(std::string_view text);

// `text` without the white space at its start and end; what lies between is untouched.
std::string_view trim_white_space(std::string_view text);

}  // namespace platform::text
