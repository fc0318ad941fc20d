// A small JSON reader that keeps what general readers drop: members in document order with
// repeated keys kept, and the line and column where each value ends, so that a document
// checked against a schema of our own can name the place of every error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result/expected.hpp"

namespace platform::json {

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // a string's content, a number as written
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;
  // The last character of the value (the closing bracket of an array or object).
  Position end;

  // How a type error names the value: "integer `5`", "string \"x\"", "map", "sequence".
  std::string description() const;
};

// "{message} at line {line} column {column}"
std::string at(std::string_view message, Position position);

// One document with only white space after it; the error says what and where.
platform::Expected<Value, std::string> read(std::string_view document);

}  // namespace platform::json
