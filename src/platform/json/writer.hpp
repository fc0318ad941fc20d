// Streaming JSON writer: members in the order written, compact or two-space pretty
// layout, no line end after the last bracket.
//
// Keys are not checked for uniqueness: some documents deliberately carry a key twice.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/number.hpp"

namespace platform::json {

enum class Layout { Compact, Pretty };

class Writer {
 public:
  explicit Writer(Layout layout = Layout::Compact) : layout_(layout) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& string(std::string_view text);
  Writer& number(double value);  // NaN and infinities become null
  // An array of numbers in one call: the room for all of them is made once.
  Writer& numbers(std::span<const double> values);
  Writer& integer(std::int64_t value);
  Writer& unsigned_integer(std::uint64_t value);
  Writer& boolean(bool value);
  Writer& null();
  // Inserts an already serialised value (written in this writer's layout at depth 0).
  Writer& raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }
  Layout layout() const { return layout_; }
  void reserve(std::size_t n) { out_.reserve(n); }

 private:
  void before_value();
  Writer& close(char bracket);
  void newline_indent(std::size_t depth);

  struct Level {
    bool empty = true;
  };
  Layout layout_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// A JSON string literal with its quotes; only '"', '\\' and control characters are escaped.
void append_string(std::string& out, std::string_view text);

}  // namespace platform::json
