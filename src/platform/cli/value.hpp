// Values of arguments and the parsers that turn one word into a value.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result/expected.hpp"

namespace platform::cli {

// A parsed value: text, a signed or unsigned integer, a 64-bit float or a flag.
using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;

// One accepted word of an enumerated argument. Hidden words are accepted but not listed.
struct PossibleValue {
  std::string name;
  std::string help;
  bool hidden = false;
};

// Why a word was refused: it is not one of the possible values, or it failed the parser's
// own conversion or check (then `message` is the reason shown after the value).
class ValueError {
 public:
  enum class Kind { NotPossible, Invalid };
  ValueError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind() const { return kind_; }
  // The reason (Invalid); empty for NotPossible, whose text the parser composes.
  const std::string& message() const { return message_; }

 private:
  Kind kind_;
  std::string message_;
};

class ValueParser {
 public:
  using Check = std::function<platform::Expected<Value, std::string>(std::string_view)>;

  // Any text, kept as typed.
  static ValueParser text();
  // One of the listed words, matched exactly and case-sensitively; yields the word.
  static ValueParser one_of(std::vector<std::string> words);
  static ValueParser one_of(std::vector<PossibleValue> words);
  // One of the listed words, each yielding its own value.
  static ValueParser one_of_mapped(std::vector<std::pair<std::string, Value>> words);
  // A decimal integer read as a signed 64-bit number, then checked against [min, max]
  // ("5 is not in 1..=2"); yields std::int64_t.
  static ValueParser integer(std::int64_t min, std::int64_t max);
  // The whole range of an integer type no wider than 64 bits (u64 is read unsigned).
  template <class T>
  static ValueParser integer_of();
  // A decimal unsigned 64-bit integer; yields std::uint64_t.
  static ValueParser unsigned64();
  // A 64-bit float: optional sign, decimal and exponent forms, inf, infinity and nan in any
  // case; yields double.
  static ValueParser float64();
  // A check of one's own: returns the value, or the reason shown after the value.
  static ValueParser custom(Check check);

  // The listed words of an enumerated parser, in list order (empty for others).
  const std::vector<PossibleValue>& possible_values() const;

  platform::Expected<Value, ValueError> parse(std::string_view word) const;

 private:
  struct Impl;
  explicit ValueParser(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

template <class T>
ValueParser ValueParser::integer_of() {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 8);
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    return unsigned64();
  } else {
    return integer(static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                   static_cast<std::int64_t>(std::numeric_limits<T>::max()));
  }
}

// Integer and float readers with the reasons the parser reports ("invalid digit found in
// string", "number too large to fit in target type", "invalid float literal", ...).
platform::Expected<std::int64_t, std::string> parse_i64(std::string_view text);
platform::Expected<std::uint64_t, std::string> parse_u64(std::string_view text);
platform::Expected<double, std::string> parse_f64(std::string_view text);

}  // namespace platform::cli
