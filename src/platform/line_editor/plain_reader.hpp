// Line reads from a descriptor that is not driven as a terminal: no prompt, no echo, no
// editing. A line ends at a line feed (a carriage return before it is dropped too); the
// last line of the input may lack one. A line longer than kMaxLineBytes is dropped as it
// is read and reported as TooLong.
#pragma once

#include <string>
#include <system_error>

#include "platform/line_editor/read_result.hpp"
#include "platform/result/expected.hpp"

namespace platform::line_editor::detail {

class PlainReader {
 public:
  explicit PlainReader(int input_fd) : fd_(input_fd) {}

  // A line, or Eof at the end of the input.
  Expected<ReadResult, std::error_code> read_line();

 private:
  int fd_;
  std::string buffer_;       // bytes read past the last line returned
  bool overflowed_ = false;  // the line in progress grew too long; its bytes are being dropped
};

}  // namespace platform::line_editor::detail
