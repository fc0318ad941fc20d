// The debug form of a floating-point number, as diagnostic texts show it: the shortest
// digits that read back to the same value, always with a fractional part in the plain
// range (1.0, 0.25), exponent form below 1e-4 and from 1e16 on (1e-5, 1.5e16), and
// NaN, inf, -inf spelled out.
#pragma once

#include <string>

namespace platform::text {

void append_debug_number(std::string& out, double value);
void append_debug_number(std::string& out, float value);
std::string debug_number(double value);
std::string debug_number(float value);

}  // namespace platform::text
