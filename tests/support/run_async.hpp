// Runs one test coroutine on a two-thread io_context with an overall time limit.
//
// GoogleTest's ASSERT_* cannot be used inside a coroutine (they `return`); use EXPECT_*
// and CO_ASSERT_* below, which end the coroutine with co_return.
#pragma once

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

#include "support/expected.hpp"

#define CO_ASSERT_TRUE(condition)                       \
  do {                                                  \
    if (!(condition)) {                                 \
      ADD_FAILURE() << "expected true: " << #condition; \
      co_return;                                        \
    }                                                   \
  } while (false)

// For Expected results: on failure shows the error's text.
#define CO_ASSERT_OK(result)                                                                 \
  do {                                                                                       \
    if (!(result)) {                                                                         \
      ADD_FAILURE() << #result << " failed: " << test_support::error_text((result).error()); \
      co_return;                                                                             \
    }                                                                                        \
  } while (false)

namespace test_support {

// True when the coroutine ran to its end within `limit`.
inline bool run_coroutine(std::function<asio::awaitable<void>()> body,
                          std::chrono::seconds limit = std::chrono::seconds(60)) {
  asio::io_context io;
  std::atomic<bool> finished{false};
  asio::co_spawn(io, body(), [&](std::exception_ptr error) {
    finished = true;
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "coroutine threw: " << e.what();
      } catch (...) {
        ADD_FAILURE() << "coroutine threw";
      }
    }
  });
  std::thread helper([&] { io.run_for(limit); });
  io.run_for(limit);
  helper.join();
  if (!finished) ADD_FAILURE() << "test coroutine did not finish within " << limit.count() << " s";
  return finished;
}

}  // namespace test_support
