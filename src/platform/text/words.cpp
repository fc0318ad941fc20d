#include "platform/text/words.hpp"

#include "platform/text/unicode.hpp"

namespace platform::text {

bool is_white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

namespace {

// The length of the white space at the start of `text` (one code point), or 0 when it does
// not start with white space.
std::size_t white_space_at(std::string_view text) {
  const auto decoded = decode_utf8(text);
  return decoded && is_white_space(decoded->value) ? decoded->length : 0;
}

}  // namespace

std::vector<std::string> split_whitespace(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t space = white_space_at(text.substr(i)); space > 0) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
      i += space;
      continue;
    }
    current += text[i];
    ++i;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t space = white_space_at(text.substr(begin));
    if (space == 0) break;
    begin += space;
  }
  // Forward from the first word, remembering where the last non-space character ended, so
  // that multi-byte sequences are never cut in the middle.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    if (const std::size_t space = white_space_at(text.substr(i)); space > 0) {
      i += space;
      continue;
    }
    ++i;
    end = i;
  }
  return text.substr(begin, end - begin);
}

}  // namespace platform::text
