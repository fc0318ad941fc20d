// Whether text written to a stream may carry terminal colour and style sequences.
//
// One rule for every writer of the program (help and error texts, log lines): NO_COLOR set
// to anything but empty text turns colour off; otherwise CLICOLOR_FORCE set to anything but
// "0" turns it on; otherwise CLICOLOR set to "0" turns it off; otherwise colour is used only
// when the stream is a terminal.
#pragma once

#include <optional>
#include <string>

namespace platform::term {

// The environment variables the decision reads, as the process had them.
struct ColorEnv {
  std::optional<std::string> no_color;
  std::optional<std::string> clicolor_force;
  std::optional<std::string> clicolor;

  static ColorEnv from_process();
};

bool colors_enabled(const ColorEnv& env, bool is_terminal);

// The decision for an open file descriptor (1 for standard output, 2 for standard error).
bool colors_enabled_for_fd(int fd);

}  // namespace platform::term
