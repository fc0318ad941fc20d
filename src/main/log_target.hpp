// The log target of start-up, the prompt and everything else without a module of its own.
#pragma once

#include <string_view>

namespace orvane::app {

inline constexpr std::string_view kLogTarget = "orvane";

}  // namespace orvane::app
