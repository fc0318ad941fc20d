#include "main/panic_hook.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace orvane::app {

namespace {

[[noreturn]] void report_and_exit(const platform::panic::PanicInfo& info) {
  // Written piece by piece under the stream's lock: no allocation (the panic may come from
  // an exhausted heap), and the report stays whole when two threads panic at once. The
  // flush also sends out whatever the program wrote to standard output before.
  ::flockfile(stdout);
  std::fprintf(stdout, "panicked at %s:%u:%u:\n", info.location.file, info.location.line,
               info.location.column);
  std::fwrite(info.message.data(), 1, info.message.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  ::funlockfile(stdout);
  // No unwinding, no destructors, no atexit handlers: other threads may still be using
  // everything that exit() would tear down.
  ::_exit(1);
}

}  // namespace

void setup_panic_handler() {
  platform::panic::set_hook(report_and_exit);
  platform::panic::route_terminate_to_panic();
}

void fail_runtime_build(std::string_view cause, platform::panic::SourceLocation where) {
  const std::string message = fmt::format("Failed building the Runtime: {}", cause);
  platform::panic::default_hook({message, where});
}

}  // namespace orvane::app
