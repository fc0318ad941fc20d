/*
 * Runs each panic in a child process through run_in_child, since a panic ends the process, and
 * compares the child's exit status and its captured stdout and stderr. With no hook, the report
 * goes to stderr as a header naming the thread and the location, then the message, and the status
 * is 101. When a hook is set, the hook takes over; here it prints to stdout and exits with 7.
 * route_terminate_to_panic sends std::terminate down the same road, and a panic raised inside the
 * hook aborts.
 */
#include "platform/panic/panic.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/run_in_child.hpp"

namespace platform::panic {
namespace {

using test_support::run_in_child;

// Stands in for a program's hook: says what it was given, then ends with a status of its own.
[[noreturn]] void recording_hook(const PanicInfo& info) {
  // %.*s prints exactly message.size() bytes, so the message text needs no terminating NUL.
  std::printf("hook [%.*s] at %s\n", static_cast<int>(info.message.size()), info.message.data(),
              location_text(info.location).c_str());
  // _exit skips stdio's buffers, so without this flush the parent would read an empty stdout.
  std::fflush(stdout);
  ::_exit(7);
}

TEST(Panic, WithoutAHookReportsOnStandardErrorAndEndsWith101) {
  const SourceLocation where = SourceLocation::current();
  const auto result = run_in_child([&] { panic("disk on fire", where); });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.err, "thread 'main' panicked at " + location_text(where) + ":\ndisk on fire\n");
  EXPECT_EQ(result.out, "");
}

TEST(Panic, NamesTheCallerAsItsLocation) {
  // This is taken one line above the panic call, which is the line the default location argument
  // records.
  const unsigned line = __LINE__ + 1;
  const auto result = run_in_child([] { panic("here"); });
  const std::string expected =
      "thread 'main' panicked at tests/unit/platform/panic/panic_test.cpp:" + std::to_string(line) +
      ":";
  // Only the prefix up to the line number and its colon is compared; whatever follows is left
  // unchecked.
  EXPECT_EQ(result.err.substr(0, expected.size()), expected) << result.err;
}

TEST(Panic, WithoutAHookOnAnotherThreadStillEndsTheProcess) {
  const auto result = run_in_child([] {
    std::thread worker([] { panic("worker gave up"); });
    worker.join();
  });
  EXPECT_EQ(result.status, 101);
  // A thread that has no name is reported as '<unnamed>'.
  EXPECT_NE(result.err.find("thread '<unnamed>' panicked at "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(":\nworker gave up\n"), std::string::npos) << result.err;
}

TEST(Panic, GoesThroughTheHookThatIsSet) {
  const SourceLocation where = SourceLocation::current();
  const auto result = run_in_child([&] {
    set_hook(recording_hook);
    panic("no more memory", where);
  });
  EXPECT_EQ(result.status, 7);
  EXPECT_EQ(result.out, "hook [no more memory] at " + location_text(where) + "\n");
  EXPECT_EQ(result.err, "");
}

TEST(Panic, TerminateTakesThePanicRoad) {
  const struct {
    const char* name;
    void (*raise)();
    const char* message;
  } cases[] = {
      {"std::exception", [] { throw std::runtime_error("boom"); }, "uncaught exception: boom"},
      {"other type", [] { throw 42; }, "uncaught exception of unknown type"},
      {"bare terminate", [] { std::terminate(); }, "terminate called without an active exception"},
  };
  for (const auto& c : cases) {
    const auto result = run_in_child([&] {
      set_hook(recording_hook);
      route_terminate_to_panic();
      // An exception leaving a std::thread body calls std::terminate, which the route set just
      // above turns into a panic.
      std::thread worker(c.raise);  // escapes the thread's body: std::terminate
      worker.join();
    });
    EXPECT_EQ(result.status, 7) << c.name;
    const std::string expected =
        std::string("hook [") + c.message + "] at src/platform/panic/panic.cpp:";
    EXPECT_EQ(result.out.substr(0, expected.size()), expected) << c.name << ": " << result.out;
  }
}

TEST(Panic, AHookThatPanicsAbortsInsteadOfLooping) {
  const auto result = run_in_child([] {
    set_hook([](const PanicInfo&) { panic("again"); });
    panic("first");
  });
  // The child was ended by a signal rather than an exit, so status holds the signal number.
  EXPECT_FALSE(result.exited);
  EXPECT_EQ(result.status, SIGABRT);
}

}  // namespace
}  // namespace platform::panic
