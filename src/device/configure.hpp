// Applying a `configure` command to a device's model.
#pragma once

#include <string>

#include "device/hardware.hpp"
#include "platform/result/expected.hpp"
#include "repl/config_command.hpp"

namespace orvane::device {

// Changes the model in place. A field that is not given keeps its setting; a value with a
// check is stored only after the check passed, and the first failed check ends the change
// with its text (settings stored before it stay).
platform::Expected<void, std::string> configure_device_from_command(
    HardwareDevice& device, const repl::ConfigCommand& command);

}  // namespace orvane::device
