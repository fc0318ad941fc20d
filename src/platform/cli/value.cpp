/*
 * Parses command-line words into typed values. ValueParser is a handle to a shared Impl filled in
 * by one factory function and not changed afterwards; parse() dispatches on its kind to text, a
 * fixed word list, bounded 64-bit integers, unsigned integers, floats or a caller's check. The
 * free parse_i64, parse_u64 and parse_f64 do the number reading and return message strings that
 * parse() wraps as Invalid errors.
 */
#include "platform/cli/value.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "fmt/format.h"

namespace platform::cli {

struct ValueParser::Impl {
  // Only the fields for the chosen kind matter: possible and mapped for OneOf, min and max for
  // Integer, check for Custom.
  enum class Kind { Text, OneOf, Integer, Unsigned64, Float64, Custom };
  Kind kind = Kind::Text;
  std::vector<PossibleValue> possible;
  // When not empty, mapped[i] belongs to possible[i]; one_of_mapped fills both together.
  std::vector<Value> mapped;  // one per possible value, empty when words yield themselves
  std::int64_t min = 0;
  std::int64_t max = 0;
  Check check;
};

namespace {

const char* const kInvalidDigit = "invalid digit found in string";
const char* const kEmptyInteger = "cannot parse integer from empty string";
const char* const kTooLarge = "number too large to fit in target type";
const char* const kTooSmall = "number too small to fit in target type";

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Only a is folded to lowercase, so b must already be lowercase, as each caller's literal is.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

platform::Expected<std::int64_t, std::string> parse_i64(std::string_view text) {
  if (text.empty()) return platform::unexpected(std::string(kEmptyInteger));
  bool negative = false;
  std::string_view digits = text;
  // The sign is taken off first, so only digits reach from_chars and the magnitude is read as
  // unsigned.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (!all_digits(digits)) return platform::unexpected(std::string(kInvalidDigit));
  std::uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  (void)ptr;
  // The negative limit is one larger: "-9223372036854775808" passes, while "9223372036854775808"
  // fails as too large. A magnitude beyond 64 bits makes from_chars report an error, which gives
  // the same messages.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (ec != std::errc() || magnitude > limit) {
    return platform::unexpected(std::string(negative ? kTooSmall : kTooLarge));
  }
  if (negative) {
    // Negating 2^63 as int64 would overflow, so the minimum is returned directly.
    return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                              : -static_cast<std::int64_t>(magnitude);
  }
  return static_cast<std::int64_t>(magnitude);
}

platform::Expected<std::uint64_t, std::string> parse_u64(std::string_view text) {
  if (text.empty()) return platform::unexpected(std::string(kEmptyInteger));
  std::string_view digits = text;
  // Only '+' is stripped; "-1" fails the digit check with the invalid-digit message rather than a
  // range error.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (!all_digits(digits)) return platform::unexpected(std::string(kInvalidDigit));
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  (void)ptr;
  if (ec != std::errc()) return platform::unexpected(std::string(kTooLarge));
  return value;
}

platform::Expected<double, std::string> parse_f64(std::string_view text) {
  if (text.empty())
    return platform::unexpected(std::string("cannot parse float from empty string"));
  const auto invalid = [] { return platform::unexpected(std::string("invalid float literal")); };
  bool negative = false;
  std::string_view body = text;
  // The sign is applied at the end, so "-inf" and "-1e400" both yield negative infinity.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (equals_ignore_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // digits [. digits] [e [sign] digits], with at least one digit before the exponent.
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  }
  // At least one mantissa digit is needed: ".5" and "5." pass, while "." and "e5" do not.
  if (mantissa_digits == 0) return invalid();
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return invalid();
  }
  // Anything left over, such as "1.5x", makes the whole word invalid instead of parsing a prefix.
  if (i != body.size()) return invalid();

  double value = 0.0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  (void)ptr;
  // The exponent sign decides the direction: "1e-400" becomes 0.0 and "1e400" becomes infinity.
  if (ec == std::errc::result_out_of_range) {
    // Too large becomes infinity and too small becomes zero, as in ordinary float reading.
    const auto e = body.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && body.substr(e + 1).starts_with('-');
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return invalid();
  }
  return negative ? -value : value;
}

ValueParser ValueParser::text() { return ValueParser(std::make_shared<const Impl>()); }

ValueParser ValueParser::one_of(std::vector<std::string> words) {
  std::vector<PossibleValue> values;
  values.reserve(words.size());
  // Plain words get an empty second field and false, and no mapped values, so a match yields the
  // word itself.
  for (auto& word : words) values.push_back(PossibleValue{std::move(word), {}, false});
  return one_of(std::move(values));
}

ValueParser ValueParser::one_of(std::vector<PossibleValue> words) {
  auto impl = std::make_shared<Impl>();
  impl->kind = Impl::Kind::OneOf;
  impl->possible = std::move(words);
  return ValueParser(std::move(impl));
}

ValueParser ValueParser::one_of_mapped(std::vector<std::pair<std::string, Value>> words) {
  auto impl = std::make_shared<Impl>();
  impl->kind = Impl::Kind::OneOf;
  for (auto& [word, value] : words) {
    impl->possible.push_back(PossibleValue{std::move(word), {}, false});
    impl->mapped.push_back(std::move(value));
  }
  return ValueParser(std::move(impl));
}

// Both bounds are inclusive: 7 against 1 and 5 gives the error "7 is not in 1..=5".
ValueParser ValueParser::integer(std::int64_t min, std::int64_t max) {
  auto impl = std::make_shared<Impl>();
  impl->kind = Impl::Kind::Integer;
  impl->min = min;
  impl->max = max;
  return ValueParser(std::move(impl));
}

ValueParser ValueParser::unsigned64() {
  auto impl = std::make_shared<Impl>();
  impl->kind = Impl::Kind::Unsigned64;
  return ValueParser(std::move(impl));
}

ValueParser ValueParser::float64() {
  auto impl = std::make_shared<Impl>();
  impl->kind = Impl::Kind::Float64;
  return ValueParser(std::move(impl));
}

ValueParser ValueParser::custom(Check check) {
  auto impl = std::make_shared<Impl>();
  impl->kind = Impl::Kind::Custom;
  impl->check = std::move(check);
  return ValueParser(std::move(impl));
}

const std::vector<PossibleValue>& ValueParser::possible_values() const { return impl_->possible; }

platform::Expected<Value, ValueError> ValueParser::parse(std::string_view word) const {
  const auto invalid = [](std::string message) {
    return platform::unexpected(ValueError{ValueError::Kind::Invalid, std::move(message)});
  };
  switch (impl_->kind) {
    case Impl::Kind::Text:
      return Value{std::string(word)};
    case Impl::Kind::OneOf:
      // Matching is exact and case sensitive; the first equal name wins.
      for (std::size_t i = 0; i < impl_->possible.size(); ++i) {
        if (impl_->possible[i].name == word) {
          return impl_->mapped.empty() ? Value{std::string(word)} : impl_->mapped[i];
        }
      }
      // The NotPossible error carries no message.
      return platform::unexpected(ValueError{ValueError::Kind::NotPossible, {}});
    case Impl::Kind::Integer: {
      auto value = parse_i64(word);
      if (!value) return invalid(value.error());
      if (*value < impl_->min || *value > impl_->max) {
        return invalid(fmt::format("{} is not in {}..={}", *value, impl_->min, impl_->max));
      }
      return Value{*value};
    }
    case Impl::Kind::Unsigned64: {
      auto value = parse_u64(word);
      if (!value) return invalid(value.error());
      return Value{*value};
    }
    case Impl::Kind::Float64: {
      auto value = parse_f64(word);
      if (!value) return invalid(value.error());
      return Value{*value};
    }
    case Impl::Kind::Custom: {
      auto value = impl_->check(word);
      // The check's error text is passed on as an Invalid error.
      if (!value) return invalid(value.error());
      return std::move(value).value();
    }
  }
  // Reached only if kind holds a value outside the listed enumerators.
  return invalid("unsupported value parser");
}

}  // namespace platform::cli
