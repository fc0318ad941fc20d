// What one read of a line gives.
#pragma once

#include <cstddef>
#include <string>

namespace platform::line_editor {

// The longest line a read gives; a longer one is dropped whole rather than held in memory.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

struct ReadResult {
  enum class Kind {
    Line,         // a line was entered; `line` holds it without its line end
    Eof,          // end of input, or Ctrl-D on an empty line
    Interrupted,  // Ctrl-C while the line was edited
    TooLong,      // a line longer than kMaxLineBytes was entered and dropped
  };
  Kind kind = Kind::Eof;
  std::string line;
};

}  // namespace platform::line_editor
