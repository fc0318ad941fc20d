// Helpers for tests of the runtime's channels: a runtime built for a test, assertions on
// receive results, and a printer for receive errors.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <utility>

#include "platform/result/expected.hpp"
#include "platform/runtime/errors.hpp"
#include "platform/runtime/runtime.hpp"

namespace platform::runtime {

// GoogleTest finds this printer by argument-dependent lookup because it sits in RecvError's
// namespace, so failure messages show a kind's name rather than raw bytes.
inline void PrintTo(const RecvError& error, std::ostream* out) {
  // Indexed by the Kind's underlying value, so these four names must stay in the enum's
  // declaration order.
  static constexpr const char* names[] = {"closed", "lagged", "empty", "cancelled"};
  *out << names[static_cast<int>(error.kind)];
  // Only Lagged carries a count: skipped 3 prints "lagged(3)".
  if (error.kind == RecvError::Kind::Lagged) *out << "(" << error.skipped << ")";
}

}  // namespace platform::runtime

namespace test_support {

inline platform::runtime::Runtime make_runtime(std::size_t workers = 4, std::size_t blocking = 2) {
  auto built =
      platform::runtime::Runtime::build({.worker_threads = workers, .blocking_threads = blocking});
  // A failed build is recorded as a non-fatal failure carrying the error's message.
  if (!built) ADD_FAILURE() << "runtime: " << built.error().message();
  return std::move(*built);
}

// `result` carries the message `expected`.
template <class T, class U>
::testing::AssertionResult holds(const platform::Expected<T, platform::runtime::RecvError>& result,
                                 const U& expected) {
  // The error case is checked first so that `*result` below is only read when a message is
  // present.
  if (!result) {
    return ::testing::AssertionFailure()
           << "got " << ::testing::PrintToString(result.error()) << " instead of a message";
  }
  // Compares with `==`, so U needs an equality operator against T.
  if (!(*result == expected)) {
    return ::testing::AssertionFailure() << "got message " << ::testing::PrintToString(*result)
                                         << ", expected " << ::testing::PrintToString(expected);
  }
  return ::testing::AssertionSuccess();
}

// `result` is the error `expected`.
template <class T>
::testing::AssertionResult fails_with(
    const platform::Expected<T, platform::runtime::RecvError>& result,
    platform::runtime::RecvError expected) {
  // A message where an error was wanted fails without printing that message.
  if (result) return ::testing::AssertionFailure() << "got a message";
  if (!(result.error() == expected)) {
    return ::testing::AssertionFailure() << "got " << ::testing::PrintToString(result.error())
                                         << ", expected " << ::testing::PrintToString(expected);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace test_support
