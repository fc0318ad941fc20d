#include "platform/term/colour.hpp"

#include <gtest/gtest.h>

namespace platform::term {
namespace {

TEST(Colour, FollowsTheEnvironmentConventions) {
  const auto unset = std::nullopt;
  const struct {
    std::optional<std::string> no_color, clicolor, clicolor_force;
    bool terminal;
    bool expected;
  } cases[] = {
      {unset, unset, unset, true, true},
      {unset, unset, unset, false, false},
      {"1", unset, unset, true, false},
      {"", unset, unset, true, true},  // an empty NO_COLOR does not count
      {"", unset, unset, false, false},
      {"1", unset, "1", true, false},  // NO_COLOR beats CLICOLOR_FORCE
      {unset, unset, "1", false, true},
      {unset, unset, "", false, true},  // set to anything but "0" forces
      {unset, unset, "0", false, false},
      {unset, "0", unset, true, false},
      {unset, "0", "1", false, true},  // CLICOLOR_FORCE beats CLICOLOR
      {unset, "1", unset, false, false},
      {unset, "1", unset, true, true},
  };
  for (const auto& c : cases) {
    const ColourEnv env{c.no_color, c.clicolor, c.clicolor_force};
    EXPECT_EQ(colour_enabled(env, c.terminal), c.expected)
        << "NO_COLOR=" << c.no_color.value_or("(unset)")
        << " CLICOLOR=" << c.clicolor.value_or("(unset)")
        << " CLICOLOR_FORCE=" << c.clicolor_force.value_or("(unset)") << " terminal=" << c.terminal;
  }
}

}  // namespace
}  // namespace platform::term
