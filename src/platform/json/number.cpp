#include "platform/json/number.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform::json {

namespace {

// The shortest digits of a finite, non-zero magnitude: value = significand * 10^(point -
// count), so the leading digit stands at decimal exponent point - 1. Dragonbox (as libfmt
// ships it) hands over the digits and exponent directly; no text is formatted and read back.
struct Shortest {
  std::uint64_t significand;
  int count;  // digits of `significand`
  int point;
};

constexpr std::uint64_t kPowersOf10[] = {1ULL,
                                         10ULL,
                                         100ULL,
                                         1000ULL,
                                         10000ULL,
                                         100000ULL,
                                         1000000ULL,
                                         10000000ULL,
                                         100000000ULL,
                                         1000000000ULL,
                                         10000000000ULL,
                                         100000000000ULL,
                                         1000000000000ULL,
                                         10000000000000ULL,
                                         100000000000000ULL,
                                         1000000000000000ULL,
                                         10000000000000000ULL,
                                         100000000000000000ULL,
                                         1000000000000000000ULL,
                                         10000000000000000000ULL};

int digit_count(std::uint64_t v) {
  // log10(2) ~ 1233 / 4096 gives the count or one less.
  const int guess = (std::bit_width(v | 1) * 1233) >> 12;
  return guess + (v >= kPowersOf10[guess] ? 1 : 0);
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void put_pair(char* at, std::uint32_t two_digits) { std::memcpy(at, kPairs + two_digits * 2, 2); }

// Exactly eight digits, leading zeros included, in 32-bit arithmetic.
void put_eight(char* at, std::uint32_t v) {
  const std::uint32_t high = v / 10000;
  const std::uint32_t low = v % 10000;
  put_pair(at, high / 100);
  put_pair(at + 2, high % 100);
  put_pair(at + 4, low / 100);
  put_pair(at + 6, low % 100);
}

// Writes `v` (below 10^width) as exactly `width` digits from `out`, leading zeros included,
// and returns the end. The width alone steers the loops, so no digit is tested for zero.
char* write_digits(char* out, std::uint64_t v, int width) {
  char* const end = out + width;
  char* p = end;
  while (p - out > 8) {
    p -= 8;
    put_eight(p, static_cast<std::uint32_t>(v % 100000000));
    v /= 100000000;
  }
  auto rest = static_cast<std::uint32_t>(v);
  if (p - out == 8) {
    put_eight(out, rest);
    return end;
  }
  while (p - out >= 2) {
    p -= 2;
    put_pair(p, rest % 100);
    rest /= 100;
  }
  if (p > out) *out = static_cast<char>('0' + rest);
  return end;
}

Shortest shortest(double magnitude) {
  const auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
  const int count = digit_count(decimal.significand);
  return {decimal.significand, count, decimal.exponent + count};
}

char* repeat(char* out, char c, int n) {
  std::memset(out, c, static_cast<std::size_t>(n));
  return out + n;
}

// Digits laid out without exponent; a whole value gets ".0" when `whole_fraction`.
char* write_plain(char* out, const Shortest& s, bool whole_fraction) {
  if (s.point <= 0) {
    *out++ = '0';
    *out++ = '.';
    out = repeat(out, '0', -s.point);
    return write_digits(out, s.significand, s.count);
  }
  if (s.count <= s.point) {
    out = write_digits(out, s.significand, s.count);
    out = repeat(out, '0', s.point - s.count);
    if (!whole_fraction) return out;
    *out++ = '.';
    *out++ = '0';
    return out;
  }
  const std::uint64_t scale = kPowersOf10[s.count - s.point];
  out = write_digits(out, s.significand / scale, s.point);
  *out++ = '.';
  return write_digits(out, s.significand % scale, s.count - s.point);
}

char* write_exponent_form(char* out, const Shortest& s, int exponent) {
  // The digits one place further on, then the first moved in front of the point.
  write_digits(out + 1, s.significand, s.count);
  out[0] = out[1];
  if (s.count > 1) {
    out[1] = '.';
    out += s.count + 1;
  } else {
    out += 1;
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  const auto magnitude = static_cast<std::uint64_t>(std::abs(exponent));
  return write_digits(out, magnitude, digit_count(magnitude));
}

}  // namespace

char* write_number(char* out, double value) {
  if (!std::isfinite(value)) {
    std::memcpy(out, "null", 4);
    return out + 4;
  }
  if (std::signbit(value)) *out++ = '-';
  if (value == 0) {
    std::memcpy(out, "0.0", 3);
    return out + 3;
  }
  const Shortest s = shortest(std::fabs(value));
  const int exponent = s.point - 1;
  if (exponent >= -5 && exponent <= 15) return write_plain(out, s, true);
  return write_exponent_form(out, s, exponent);
}

void append_number(std::string& out, double value) {
  char buf[kMaxNumberChars];
  out.append(buf, write_number(buf, value));
}

char* write_plain_number(char* out, double value) {
  const auto put = [out](std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  };
  if (std::isnan(value)) return put("NaN");
  if (std::isinf(value)) return put(value < 0 ? "-inf" : "inf");
  char* at = out;
  if (std::signbit(value)) *at++ = '-';
  if (value == 0) {
    *at++ = '0';
    return at;
  }
  return write_plain(at, shortest(std::fabs(value)), false);
}

std::string plain_number(double value) {
  char buf[kMaxPlainNumberChars];
  return std::string(buf, write_plain_number(buf, value));
}

}  // namespace platform::json
