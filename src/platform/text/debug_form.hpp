// Debug forms of values, in the layout diagnostic texts use throughout:
// `Name { field: value, other: value }` for a value with named fields, `Name(value, value)`
// for one with unnamed fields, a bare `Name` for one with none. Inside them texts are quoted
// and escaped, absent optional values are `None` and present ones `Some(value)`, lists
// `[a, b]`, maps `{key: value}`, floating-point numbers in their debug form, and any other
// type through its own `debug_text(value)` (found beside the type).
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/text/debug_number.hpp"
#include "platform/text/debug_string.hpp"

namespace platform::text {

inline void append_debug(std::string& out, std::string_view text) {
  append_debug_quoted(out, text);
}
inline void append_debug(std::string& out, const std::string& text) {
  append_debug_quoted(out, text);
}
// Without it a literal would convert to bool.
inline void append_debug(std::string& out, const char* text) { append_debug_quoted(out, text); }
inline void append_debug(std::string& out, bool value) { out += value ? "true" : "false"; }
inline void append_debug(std::string& out, double value) { append_debug_number(out, value); }
inline void append_debug(std::string& out, float value) { append_debug_number(out, value); }
template <std::integral T>
requires(!std::same_as<T, bool>) void append_debug(std::string& out, T value) {
  if constexpr (std::is_signed_v<T>) {
    out += std::to_string(static_cast<std::int64_t>(value));
  } else {
    out += std::to_string(static_cast<std::uint64_t>(value));
  }
}
template <class T>
requires requires(const T& v) { debug_text(v); }
void append_debug(std::string& out, const T& value) { out += debug_text(value); }

template <class T>
void append_debug(std::string& out, const std::optional<T>& value);
template <class T>
void append_debug(std::string& out, const std::vector<T>& values);
template <class K, class V, class C>
void append_debug(std::string& out, const std::map<K, V, C>& entries);

template <class T>
void append_debug(std::string& out, const std::optional<T>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  append_debug(out, *value);
  out += ')';
}

template <class T>
void append_debug(std::string& out, const std::vector<T>& values) {
  out += '[';
  bool first = true;
  for (const auto& value : values) {
    if (!first) out += ", ";
    first = false;
    append_debug(out, value);
  }
  out += ']';
}

template <class K, class V, class C>
void append_debug(std::string& out, const std::map<K, V, C>& entries) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : entries) {
    if (!first) out += ", ";
    first = false;
    append_debug(out, key);
    out += ": ";
    append_debug(out, value);
  }
  out += '}';
}

// The frame both forms share: the name, then the fields between an opening and a closing
// text, joined by ", "; the name alone when no field follows.
class DebugFields {
 public:
  void finish() {
    if (!first_) out_ += close_;
  }

 protected:
  DebugFields(std::string& out, std::string_view name, std::string_view open,
              std::string_view close)
      : out_(out), open_(open), close_(close) {
    out_ += name;
  }
  // The text, with the opening or the separator written for the next field.
  std::string& next() {
    out_ += first_ ? open_ : ", ";
    first_ = false;
    return out_;
  }

 private:
  std::string& out_;
  std::string_view open_;
  std::string_view close_;
  bool first_ = true;
};

// `Name { a: 1, b: None }`, field by field.
class DebugStruct : public DebugFields {
 public:
  DebugStruct(std::string& out, std::string_view name) : DebugFields(out, name, " { ", " }") {}

  template <class T>
  DebugStruct& field(std::string_view name, const T& value) {
    std::string& out = next();
    out += name;
    out += ": ";
    append_debug(out, value);
    return *this;
  }
};

// `Name("a", 2)`, value by value.
class DebugTuple : public DebugFields {
 public:
  DebugTuple(std::string& out, std::string_view name) : DebugFields(out, name, "(", ")") {}

  template <class T>
  DebugTuple& field(const T& value) {
    append_debug(next(), value);
    return *this;
  }
};

}  // namespace platform::text
