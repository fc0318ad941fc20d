// GoogleTest support for results: any `platform::Expected` prints as its value or as its
// error's message, and `succeeded(result)` passes on success and otherwise fails naming the
// error, whatever the error type.
//
//   ASSERT_TRUE(test_support::succeeded(connected));
//   ADD_FAILURE() << "read failed: " << test_support::error_text(read.error());
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/result/expected.hpp"

namespace test_support {

// The text an error shows: its `message()`, a text as it is, else GoogleTest's printing.
template <class E>
std::string error_text(const E& error) {
  if constexpr (requires { error.message(); }) {
    return std::string(error.message());
  } else if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return std::string(std::string_view(error));
  } else {
    return ::testing::PrintToString(error);
  }
}

template <class T, class E>
::testing::AssertionResult succeeded(const platform::Expected<T, E>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed: " << error_text(result.error());
}

}  // namespace test_support

namespace platform {

// Found by GoogleTest beside `Expected`, for the values its assertions print.
template <class T, class E>
void PrintTo(const Expected<T, E>& result, std::ostream* out) {
  if (!result) {
    *out << "error: " << test_support::error_text(result.error());
  } else if constexpr (std::is_void_v<T>) {
    *out << "success";
  } else {
    *out << ::testing::PrintToString(*result);
  }
}

}  // namespace platform
