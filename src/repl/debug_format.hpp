// Debug texts of command values, in the layout diagnostic texts use throughout:
// `Name { field: value, other: value }`, texts quoted and escaped, absent values `None`,
// present optional values `Some(value)`, lists `[a, b]`, enumerations by variant name.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/text/debug_number.hpp"
#include "platform/text/debug_string.hpp"

namespace orvane::repl::debug {

inline void append(std::string& out, const std::string& text) {
  platform::text::append_debug_quoted(out, text);
}
inline void append(std::string& out, bool value) { out += value ? "true" : "false"; }
inline void append(std::string& out, double value) {
  platform::text::append_debug_number(out, value);
}
template <std::integral T>
requires(!std::same_as<T, bool>) void append(std::string& out, T value) {
  if constexpr (std::is_signed_v<T>) {
    out += std::to_string(static_cast<std::int64_t>(value));
  } else {
    out += std::to_string(static_cast<std::uint64_t>(value));
  }
}
// Enumerations and nested commands print through their own `debug_text`.
template <class T>
requires requires(const T& v) { debug_text(v); }
void append(std::string& out, const T& value) { out += debug_text(value); }
template <class T>
void append(std::string& out, const std::optional<T>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  append(out, *value);
  out += ')';
}
template <class T>
void append(std::string& out, const std::vector<T>& values) {
  out += '[';
  bool first = true;
  for (const auto& value : values) {
    if (!first) out += ", ";
    first = false;
    append(out, value);
  }
  out += ']';
}

// `Name { a: 1, b: None }`, field by field; a value without fields is its name alone.
class Struct {
 public:
  Struct(std::string& out, std::string_view name) : out_(out) { out_ += name; }

  template <class T>
  Struct& field(std::string_view name, const T& value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    append(out_, value);
    return *this;
  }
  void finish() {
    if (!first_) out_ += " }";
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace orvane::repl::debug
