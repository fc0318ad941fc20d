/*
 * Builds text as a list of styled spans and renders it either as bare text or with a terminal
 * escape prefix before each styled span. Each push appends to the last span when the style
 * matches, so adjacent spans differ in style and none is empty. trim() and width() work over the
 * spans in order, and text_width gives the column count that width() sums.
 */
#include "platform/cli/styled_text.hpp"

namespace platform::cli {

namespace {

// Plain and Placeholder fall through to the empty view, so ansi() writes their text with no escape
// sequences around it.
std::string_view style_prefix(Style style) {
  switch (style) {
    case Style::Header:
      return "\x1b[1m\x1b[4m";
    case Style::Literal:
      return "\x1b[1m";
    case Style::Valid:
      return "\x1b[32m";
    case Style::Invalid:
      return "\x1b[33m";
    case Style::Error:
      return "\x1b[1m\x1b[31m";
    case Style::Plain:
    case Style::Placeholder:
      break;
  }
  return {};
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", two bytes, counts as
// 1; a byte sequence is one column whatever its displayed width.
std::size_t text_width(std::string_view text) {
  std::size_t width = 0;
  for (char c : text) {
    // Continuation bytes of a UTF-8 sequence do not start a new code point.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

StyledText& StyledText::push(Style style, std::string_view text) {
  // Empty text adds nothing, so no span ever holds an empty string.
  if (text.empty()) return *this;
  // Merging keeps one span per run of a style: pushing "a" then "b" as Plain gives the single span
  // "ab", and operator== then compares the merged form.
  if (!spans_.empty() && spans_.back().style == style) {
    spans_.back().text += text;
  } else {
    spans_.push_back(Span{style, std::string(text)});
  }
  return *this;
}

StyledText& StyledText::push(const StyledText& other) {
  // Goes through push(style, text) so the first incoming span merges with our last one when their
  // styles match.
  for (const auto& span : other.spans_) push(span.style, span.text);
  return *this;
}

std::size_t StyledText::width() const {
  std::size_t width = 0;
  for (const auto& span : spans_) width += text_width(span.text);
  return width;
}

// Strips the leading end first: the first span loses its leading blanks and, once emptied, is
// dropped so the next span is stripped too; spans " " and "  x" end as "x". The trailing end then
// works the same way from the back.
void StyledText::trim() {
  while (!spans_.empty()) {
    auto& text = spans_.front().text;
    std::size_t start = 0;
    while (start < text.size() && is_space(text[start])) ++start;
    text.erase(0, start);
    if (!text.empty()) break;
    spans_.erase(spans_.begin());
  }
  while (!spans_.empty()) {
    auto& text = spans_.back().text;
    std::size_t end = text.size();
    while (end > 0 && is_space(text[end - 1])) --end;
    text.resize(end);
    if (!text.empty()) break;
    spans_.pop_back();
  }
}

std::string StyledText::plain() const {
  std::string out;
  for (const auto& span : spans_) out += span.text;
  return out;
}

// Every styled span gets its own prefix and the closing sequence, so one span's style never
// carries into the next, even when two styled spans sit side by side.
std::string StyledText::ansi() const {
  std::string out;
  for (const auto& span : spans_) {
    const auto prefix = style_prefix(span.style);
    if (prefix.empty()) {
      out += span.text;
    } else {
      out += prefix;
      out += span.text;
      out += "\x1b[0m";
    }
  }
  return out;
}

}  // namespace platform::cli
