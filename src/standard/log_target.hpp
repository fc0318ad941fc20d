// The log target of the standard data outputs and the TCP command input.
#pragma once

#include <string_view>

namespace orvane::standard {

inline constexpr std::string_view kLogTarget = "orvane::standard";

}  // namespace orvane::standard
