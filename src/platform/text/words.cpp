#include "platform/text/words.hpp"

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
// not start with white space. Only well-formed sequences count.
std::size_t white_space_at(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
  const auto continuation = [&](std::size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  const auto low = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[i]) & 0x3F);
  };
  // Every white-space code point above ASCII takes two or three bytes.
  if ((b0 & 0xE0) == 0xC0 && continuation(1)) {
    const char32_t c = (static_cast<char32_t>(b0 & 0x1F) << 6) | low(1);
    return c >= 0x80 && is_white_space(c) ? 2 : 0;
  }
  if ((b0 & 0xF0) == 0xE0 && continuation(1) && continuation(2)) {
    const char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (low(1) << 6) | low(2);
    return c >= 0x800 && is_white_space(c) ? 3 : 0;
  }
  return 0;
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

}  // namespace platform::text
