#include "platform/json/number.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace platform::json {

namespace {

// The shortest digits of a finite, non-zero magnitude: value = digits * 10^(point - count),
// so the leading digit stands at decimal exponent point - 1. Dragonbox (as libfmt ships it)
// hands over the digits and exponent directly; no text is formatted and read back.
struct Shortest {
  char digits[20];
  int count;
  int point;
};

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of `v` ending at `end` and returns where they start.
char* digits_before(char* end, std::uint64_t v) {
  while (v >= 100) {
    const auto pair = static_cast<std::size_t>(v % 100) * 2;
    v /= 100;
    end -= 2;
    std::memcpy(end, kPairs + pair, 2);
  }
  if (v >= 10) {
    end -= 2;
    std::memcpy(end, kPairs + static_cast<std::size_t>(v) * 2, 2);
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return end;
}

Shortest shortest(double magnitude) {
  const auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
  Shortest s;
  char buf[20];
  char* const end = buf + sizeof buf;
  const char* start = digits_before(end, decimal.significand);
  s.count = static_cast<int>(end - start);
  std::memcpy(s.digits, start, static_cast<std::size_t>(s.count));
  s.point = decimal.exponent + s.count;
  return s;
}

char* copy(char* out, const char* from, int n) {
  std::memcpy(out, from, static_cast<std::size_t>(n));
  return out + n;
}

char* fill(char* out, char c, int n) {
  if (n <= 0) return out;
  std::memset(out, c, static_cast<std::size_t>(n));
  return out + n;
}

// Digits laid out without exponent; a whole value gets ".0" when `whole_fraction`.
char* write_plain(char* out, const Shortest& s, bool whole_fraction) {
  if (s.point <= 0) {
    out = copy(out, "0.", 2);
    out = fill(out, '0', -s.point);
    return copy(out, s.digits, s.count);
  }
  if (s.count <= s.point) {
    out = copy(out, s.digits, s.count);
    out = fill(out, '0', s.point - s.count);
    return whole_fraction ? copy(out, ".0", 2) : out;
  }
  out = copy(out, s.digits, s.point);
  *out++ = '.';
  return copy(out, s.digits + s.point, s.count - s.point);
}

char* write_exponent_form(char* out, const Shortest& s, int exponent) {
  *out++ = s.digits[0];
  if (s.count > 1) {
    *out++ = '.';
    out = copy(out, s.digits + 1, s.count - 1);
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  char buf[4];
  const char* start =
      digits_before(buf + sizeof buf, static_cast<std::uint64_t>(std::abs(exponent)));
  return copy(out, start, static_cast<int>(buf + sizeof buf - start));
}

}  // namespace

char* write_number(char* out, double value) {
  if (!std::isfinite(value)) return copy(out, "null", 4);
  if (std::signbit(value)) *out++ = '-';
  if (value == 0) return copy(out, "0.0", 3);
  const Shortest s = shortest(std::fabs(value));
  const int exponent = s.point - 1;
  if (exponent >= -5 && exponent <= 15) return write_plain(out, s, true);
  return write_exponent_form(out, s, exponent);
}

void append_number(std::string& out, double value) {
  char buf[kMaxNumberChars];
  out.append(buf, write_number(buf, value));
}

std::string plain_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(value)) out += '-';
  if (value == 0) return out + "0";
  // Up to 309 integer digits or 323 leading fraction zeros, plus the 17 significant ones.
  char buf[360];
  out.append(buf, write_plain(buf, shortest(std::fabs(value)), false));
  return out;
}

}  // namespace platform::json
