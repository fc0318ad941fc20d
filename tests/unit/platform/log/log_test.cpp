/*
 * Checks logging through a Capture, which collects records and sets the global maximum level to
 * Trace while it lives. Records below the maximum level are dropped, and each kept record carries
 * its level, its target and its formatted message.
 */
#include "platform/log/log.hpp"

#include <gtest/gtest.h>

namespace platform::log {
namespace {

TEST(Log, RecordsBelowTheLevelAreDropped) {
  Capture capture;
  // This is set after the Capture is built because building one lowers the level to Trace. Its
  // destructor restores the earlier level, so the change does not carry into other tests.
  set_max_level(static_cast<int>(Level::Warn));
  info("t", "below the level {}", 1);
  warn("orvane::x", "kept {}", 1);
  error("orvane::y", "also {}", "kept");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, Level::Warn);
  EXPECT_EQ(records[0].target, "orvane::x");
  EXPECT_EQ(records[0].message, "kept 1");
  EXPECT_EQ(capture.messages("orvane::y"), std::vector<std::string>{"also kept"});
}

TEST(Log, CaptureRestoresTheLevel) {
  const int before = max_level();
  {
    Capture capture;
    EXPECT_EQ(max_level(), static_cast<int>(Level::Trace));
  }
  EXPECT_EQ(max_level(), before);
}

}  // namespace
}  // namespace platform::log
