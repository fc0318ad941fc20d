// What one read of a line gives.
#pragma once

#include <string>

namespace platform::line_editor {

struct ReadResult {
  enum class Kind {
    Line,         // a line was entered; `line` holds it without its line end
    Eof,          // end of input, or Ctrl-D on an empty line
    Interrupted,  // Ctrl-C while the line was edited
  };
  Kind kind = Kind::Eof;
  std::string line;
};

}  // namespace platform::line_editor
