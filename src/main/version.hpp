#pragma once

#include <string_view>

namespace orvane {

std::string_view version();

}  // namespace orvane
