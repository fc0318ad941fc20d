// Random (version 4) UUIDs.
#pragma once

#include <string>

namespace platform::uuid {

// A fresh random UUID in its hyphenated lower-case form, 8-4-4-4-12 hexadecimal digits.
std::string v4();

}  // namespace platform::uuid
