// The few Unicode facts the text helpers need: decoding UTF-8 one code point at a time, and
// which code points a debug text shows escaped (tables generated from the Unicode data, see
// scripts/gen_unicode_tables.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform::text {

struct DecodedCodePoint {
  char32_t value;
  std::size_t length;  // bytes taken, 1 to 4
};

// The code point at the start of `text` (not empty), or nullopt when the bytes there are not
// a well-formed UTF-8 sequence (truncated, over-long, a surrogate, or above U+10FFFF).
std::optional<DecodedCodePoint> decode_utf8(std::string_view text);

// True when the whole text is well-formed UTF-8 (the empty text is).
bool is_valid_utf8(std::string_view text);

// How many bytes at the end of `text` (0 to 3) begin a multi-byte sequence whose last bytes
// are still to come: a reader of a stream keeps them for its next read.
std::size_t incomplete_utf8_suffix(std::string_view text);

// False for controls, format characters, surrogates, private use and unassigned code
// points, and every line, paragraph or space separator but the ASCII space.
bool is_printable(char32_t c);

// True for combining marks and the other characters that extend the grapheme before them.
bool is_grapheme_extend(char32_t c);

}  // namespace platform::text
