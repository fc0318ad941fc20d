// Whether output to a stream may carry colour, by the common environment conventions:
// NO_COLOR (non-empty) switches colour off, CLICOLOR_FORCE (other than "0") forces it on,
// CLICOLOR="0" switches it off, and so does TERM="dumb", a terminal that shows escape
// sequences as text; otherwise colour is used on a terminal only.
#pragma once

#include <optional>
#include <string>

namespace platform::term {

// The variables as set in the environment; an unset variable is nullopt.
struct ColourEnv {
  std::optional<std::string> no_color;
  std::optional<std::string> clicolor;
  std::optional<std::string> clicolor_force;
  std::optional<std::string> term;
};

ColourEnv colour_env();

bool colour_enabled(const ColourEnv& env, bool is_terminal);

// colour_enabled for an open file descriptor, with the process's environment.
bool colour_enabled_for(int fd);

}  // namespace platform::term
