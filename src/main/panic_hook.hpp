// The program's panic report, and how start-up ends when the runtime cannot be built.
#pragma once

#include <string_view>

#include "platform/panic/panic.hpp"

namespace orvane::app {

// From here on a panic on any thread, or an uncaught exception, writes
// "panicked at <file>:<line>:<column>:\n<message>\n" to standard output and ends the process at
// once with status 1, releasing nothing. Called once at start, after setup_logging.
void setup_panic_handler();

// Start-up's end when the runtime cannot be built; runs before setup_panic_handler, so the
// report is the default one on standard error and the status 101.
[[noreturn]] void fail_runtime_build(
    std::string_view cause,
    platform::panic::SourceLocation where = platform::panic::SourceLocation::current());

}  // namespace orvane::app
