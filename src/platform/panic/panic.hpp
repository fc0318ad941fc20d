// Panics: the way out for faults the program cannot recover from.
//
// `panic` hands the message and the place of the call to the process's panic hook, which
// reports it and ends the process; it never returns and unwinds nothing. Until a hook is
// set, the default report goes to standard error ("thread 'main' panicked at ...") and the
// process ends with status 101. `route_terminate_to_panic` makes uncaught exceptions and
// every other call of std::terminate take the same road.
#pragma once

#include <string>
#include <string_view>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace platform::panic {

// Where a panic was raised. std::source_location where the compiler supports it (g++);
// clang 14 lacks the builtin libstdc++ needs, but has __builtin_COLUMN.
struct SourceLocation {
  const char* file = "";
  unsigned line = 0;
  unsigned column = 0;

#if defined(__cpp_lib_source_location)
  static constexpr SourceLocation current(
      std::source_location here = std::source_location::current()) noexcept {
    return {here.file_name(), here.line(), here.column()};
  }
#else
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) noexcept {
    return {file, line, column};
  }
#endif
};

// "file:line:column"
std::string location_text(const SourceLocation& where);

struct PanicInfo {
  std::string_view message;
  SourceLocation location;
};

// A hook reports the panic and ends the process; it must not return.
using Hook = void (*)(const PanicInfo& info);

// Replaces the process's hook (nullptr restores the default). Meant to be set once at start.
void set_hook(Hook hook);

[[noreturn]] void panic(std::string_view message, SourceLocation where = SourceLocation::current());

// The report used while no hook is set: "thread '<name>' panicked at <location>:\n<message>\n"
// on standard error, then the process ends with status 101.
[[noreturn]] void default_hook(const PanicInfo& info);

// Installs a std::terminate handler that panics with the exception's text
// ("uncaught exception: ...").
void route_terminate_to_panic();

}  // namespace platform::panic
