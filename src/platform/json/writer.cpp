#include "platform/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace platform::json {

namespace {

// Writes digits d (no point) with the first digit at decimal exponent e as a plain decimal.
void append_plain(std::string& out, std::string_view digits, int exponent, bool force_fraction) {
  const int n = static_cast<int>(digits.size());
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  if (n <= exponent + 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
    if (force_fraction) out += ".0";
    return;
  }
  out.append(digits.substr(0, static_cast<std::size_t>(exponent + 1)));
  out += '.';
  out.append(digits.substr(static_cast<std::size_t>(exponent + 1)));
}

struct Shortest {
  bool negative;
  char digits[32];
  int digit_count;
  int exponent;
  std::string_view view() const { return {digits, static_cast<std::size_t>(digit_count)}; }
};

// Splits the shortest scientific form of a finite double into sign, digits and exponent.
Shortest shortest(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  Shortest s{};
  const char* p = buf;
  s.negative = *p == '-';
  if (s.negative) ++p;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') s.digits[s.digit_count++] = *p;
  }
  ++p;  // 'e'
  bool neg_exp = *p == '-';
  ++p;
  int e = 0;
  for (; p < end; ++p) e = e * 10 + (*p - '0');
  s.exponent = neg_exp ? -e : e;
  return s;
}

template <class Int>
void append_integer(std::string& out, Int value) {
  char buf[24];  // any 64-bit integer with its sign
  out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void append_escaped_body(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(text.substr(run));
}

}  // namespace

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Composed in a stack buffer and appended once: this runs for every sample of every packet.
  const Shortest s = shortest(value);
  char buf[48];
  char* p = buf;
  if (s.negative) *p++ = '-';
  const int n = s.digit_count;
  const int e = s.exponent;
  if (e >= -5 && e <= 15) {
    if (e < 0) {
      *p++ = '0';
      *p++ = '.';
      for (int i = 0; i < -e - 1; ++i) *p++ = '0';
      for (int i = 0; i < n; ++i) *p++ = s.digits[i];
    } else if (n <= e + 1) {
      for (int i = 0; i < n; ++i) *p++ = s.digits[i];
      for (int i = n; i < e + 1; ++i) *p++ = '0';
      *p++ = '.';
      *p++ = '0';
    } else {
      for (int i = 0; i <= e; ++i) *p++ = s.digits[i];
      *p++ = '.';
      for (int i = e + 1; i < n; ++i) *p++ = s.digits[i];
    }
  } else {
    *p++ = s.digits[0];
    if (n > 1) {
      *p++ = '.';
      for (int i = 1; i < n; ++i) *p++ = s.digits[i];
    }
    *p++ = 'e';
    *p++ = e < 0 ? '-' : '+';
    p = std::to_chars(p, buf + sizeof buf, e < 0 ? -e : e).ptr;
  }
  out.append(buf, static_cast<std::size_t>(p - buf));
}

std::string plain_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const Shortest s = shortest(value);
  std::string out;
  if (s.negative) out += '-';
  append_plain(out, s.view(), s.exponent, false);
  return out;
}

void append_string(std::string& out, std::string_view text) {
  out += '"';
  append_escaped_body(out, text);
  out += '"';
}

void Writer::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (layout_ == Layout::Pretty) newline_indent(levels_.size());
}

Writer& Writer::begin_object() {
  before_value();
  out_ += '{';
  levels_.push_back({});
  return *this;
}

Writer& Writer::close(char bracket) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (layout_ == Layout::Pretty && !empty) newline_indent(levels_.size());
  out_ += bracket;
  return *this;
}

Writer& Writer::end_object() { return close('}'); }

Writer& Writer::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({});
  return *this;
}

Writer& Writer::end_array() { return close(']'); }

Writer& Writer::key(std::string_view name) {
  before_value();
  append_string(out_, name);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  before_value();
  append_string(out_, text);
  return *this;
}

Writer& Writer::number(double value) {
  before_value();
  append_number(out_, value);
  return *this;
}

Writer& Writer::integer(std::int64_t value) {
  before_value();
  append_integer(out_, value);
  return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  append_integer(out_, value);
  return *this;
}

Writer& Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  before_value();
  if (layout_ == Layout::Pretty && !levels_.empty()) {
    // Re-indent a nested pretty document to the current depth.
    const std::string pad(levels_.size() * 2, ' ');
    for (char c : json) {
      out_ += c;
      if (c == '\n') out_ += pad;
    }
  } else {
    out_ += json;
  }
  return *this;
}

}  // namespace platform::json
