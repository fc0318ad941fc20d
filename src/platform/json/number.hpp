// Numbers as JSON and message texts write them, from the shortest decimal digits that read
// back to the same double.
#pragma once

#include <cstddef>
#include <string>

namespace platform::json {

// The longest text `write_number` writes: a sign, "0.00000" and 17 digits.
inline constexpr std::size_t kMaxNumberChars = 32;

// The JSON number rule: shortest round-trip digits; plain decimal with at least one
// fractional digit when the leading digit's decimal exponent lies in [-5, 15], else
// exponent form (1e+16, 1.5e-7); NaN and infinities as null. Writes at most
// kMaxNumberChars characters from `out` and returns the end.
char* write_number(char* out, double value);

void append_number(std::string& out, double value);

// The longest text `write_plain_number` writes: a sign, 309 integer digits or "0." and 323
// zeros, and 17 digits.
inline constexpr std::size_t kMaxPlainNumberChars = 352;

// The shortest form that reads back to the same double, never with an exponent and
// without a decimal point for whole values ("500", "0.1"); NaN, inf and -inf spelled out:
// the form of messages, logs and CSV files. Writes at most kMaxPlainNumberChars characters
// from `out` and returns the end.
char* write_plain_number(char* out, double value);

std::string plain_number(double value);

}  // namespace platform::json
