#include "platform/panic/panic.hpp"

#include <fmt/format.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace platform::panic {

namespace {

// The one process-wide hook; read on every panic, from any thread.
std::atomic<Hook> g_hook{nullptr};

// A hook that faults (say, an exception thrown out of it reaches std::terminate) must not
// send the thread round the panic path forever.
thread_local bool t_panicking = false;

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

[[noreturn]] void dispatch(const PanicInfo& info) {
  if (t_panicking) {
    std::fputs("thread panicked while processing a panic, aborting\n", stderr);
    std::abort();
  }
  t_panicking = true;
  if (Hook hook = g_hook.load(std::memory_order_acquire)) hook(info);
  // A hook that returns broke its contract; the default still ends the process.
  default_hook(info);
}

[[noreturn]] void on_terminate() {
  const SourceLocation here = SourceLocation::current();
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      // No allocation here: the exception may well be std::bad_alloc.
      char text[512];
      const auto result = fmt::format_to_n(text, sizeof text, "uncaught exception: {}", e.what());
      dispatch({std::string_view(text, result.out - text), here});
    } catch (...) {
      dispatch({"uncaught exception of unknown type", here});
    }
  }
  dispatch({"terminate called without an active exception", here});
}

}  // namespace

std::string location_text(const SourceLocation& where) {
  return fmt::format("{}:{}:{}", where.file, where.line, where.column);
}

void set_hook(Hook hook) { g_hook.store(hook, std::memory_order_release); }

void panic(std::string_view message, SourceLocation where) { dispatch({message, where}); }

void default_hook(const PanicInfo& info) {
  // Written piece by piece under the stream's lock so that nothing needs allocating.
  ::flockfile(stderr);
  std::fprintf(stderr, "thread '%s' panicked at %s:%u:%u:\n",
               on_main_thread() ? "main" : "<unnamed>", info.location.file, info.location.line,
               info.location.column);
  std::fwrite(info.message.data(), 1, info.message.size(), stderr);
  std::fputc('\n', stderr);
  ::funlockfile(stderr);
  std::fflush(stdout);
  std::_Exit(101);
}

void route_terminate_to_panic() { std::set_terminate(on_terminate); }

}  // namespace platform::panic
