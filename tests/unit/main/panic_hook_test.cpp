#include "main/panic_hook.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/run_in_child.hpp"

namespace orvane::app {
namespace {

using platform::panic::location_text;
using platform::panic::SourceLocation;
using test_support::run_in_child;

// Writes to standard error when it is released; a panic must release nothing.
struct Guard {
  ~Guard() { std::fputs("released\n", stderr); }
};

TEST(PanicHook, ReportsOnStandardOutputAndEndsAtOnceWithStatus1) {
  const SourceLocation where = SourceLocation::current();
  const auto result = run_in_child([&] {
    setup_panic_handler();
    std::atexit([] { std::fputs("atexit ran\n", stderr); });
    Guard guard;
    std::fputs("{\"reply\":1}\n", stdout);  // still in the buffer when the panic comes
    // The session thread panics while the main thread is busy waiting for it.
    std::thread session([&] { platform::panic::panic("Frame decoder out of step", where); });
    session.join();
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "{\"reply\":1}\npanicked at " + location_text(where) +
                            ":\nFrame decoder out of step\n");
  EXPECT_EQ(result.err, "");  // neither the guard nor the atexit handler ran
}

TEST(PanicHook, TakesUncaughtExceptions) {
  const auto result = run_in_child([] {
    setup_panic_handler();
    std::thread worker([] { throw std::runtime_error("lost the adapter"); });
    worker.join();
  });
  EXPECT_EQ(result.status, 1);
  const std::string start = "panicked at src/platform/panic/panic.cpp:";
  EXPECT_EQ(result.out.substr(0, start.size()), start) << result.out;
  const std::string end = ":\nuncaught exception: lost the adapter\n";
  ASSERT_GE(result.out.size(), end.size());
  EXPECT_EQ(result.out.substr(result.out.size() - end.size()), end) << result.out;
}

TEST(PanicHook, RuntimeBuildFailureEndsWith101OnStandardError) {
  const SourceLocation where = SourceLocation::current();
  const auto result =
      run_in_child([&] { fail_runtime_build("Too many open files (os error 24)", where); });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.err, "thread 'main' panicked at " + location_text(where) +
                            ":\nFailed building the Runtime: Too many open files (os error 24)\n");
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace orvane::app
