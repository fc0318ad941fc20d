// Text made of styled pieces: rendered either plain or with ANSI sequences for a terminal.
//
// Every help page, usage line and error message of the parser is built as a StyledText, so
// the caller decides at the very end whether escape sequences may appear; `plain()` never
// contains any.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::cli {

enum class Style : unsigned char {
  Plain,
  Header,       // section headings and "Usage:": bold and underlined
  Literal,      // things typed as they stand: command words, option names
  Placeholder,  // value names such as <HANDLE>
  Valid,        // suggestions and accepted values
  Invalid,      // the offending word
  Error,        // the "error:" label
};

class StyledText {
 public:
  struct Span {
    Style style;
    std::string text;
    bool operator==(const Span&) const = default;
  };

  StyledText() = default;
  explicit StyledText(std::string_view plain_text) { push(plain_text); }

  StyledText& push(std::string_view text) { return push(Style::Plain, text); }
  StyledText& push(Style style, std::string_view text);
  StyledText& push(const StyledText& other);

  bool empty() const { return spans_.empty(); }
  // Width in columns, counting one per code point.
  std::size_t width() const;
  const std::vector<Span>& spans() const { return spans_; }

  // Removes white space at both ends.
  void trim();

  std::string plain() const;
  std::string ansi() const;
  std::string render(bool styled) const { return styled ? ansi() : plain(); }

  bool operator==(const StyledText&) const = default;

 private:
  std::vector<Span> spans_;
};

// Number of code points of UTF-8 text (the column width used for alignment).
std::size_t text_width(std::string_view text);

}  // namespace platform::cli
