#include "platform/term/color.hpp"

#include <gtest/gtest.h>

namespace platform::term {
namespace {

TEST(ColorsEnabled, FollowsNoColorThenForceThenCliColorThenTerminal) {
  struct Case {
    std::optional<std::string> no_color, force, clicolor;
    bool terminal;
    bool expected;
  };
  const std::optional<std::string> unset;
  const Case cases[] = {
      {unset, unset, unset, true, true},
      {unset, unset, unset, false, false},
      {"1", unset, unset, true, false},
      {"", unset, unset, true, true},  // empty NO_COLOR does not count
      {"1", "1", unset, true, false},  // NO_COLOR wins over force
      {unset, "1", unset, false, true},
      {unset, "0", unset, false, false},
      {unset, "", unset, false, true},  // set to anything but "0"
      {unset, unset, "0", true, false},
      {unset, unset, "1", false, false},  // CLICOLOR alone does not force
      {unset, "1", "0", false, true},     // force wins over CLICOLOR=0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colors_enabled(ColorEnv{c.no_color, c.force, c.clicolor}, c.terminal), c.expected)
        << c.no_color.value_or("-") << " " << c.force.value_or("-") << " "
        << c.clicolor.value_or("-") << " " << c.terminal;
  }
}

}  // namespace
}  // namespace platform::term
