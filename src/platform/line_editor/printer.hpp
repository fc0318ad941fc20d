// Writes text to the terminal the editor reads from without breaking the line being
// edited. Copies share one channel; any thread may print.
#pragma once

#include <memory>
#include <string_view>
#include <system_error>

#include "platform/result/expected.hpp"

namespace platform::line_editor {

namespace detail {
class PrintChannel;
}

class Printer {
 public:
  // While the editor reads a line: the prompt's rows are cleared, the text is written,
  // followed by a line end unless it ends with one, and the prompt is drawn again below
  // it with the partial line; this waits until the editor's thread has done so.
  // Otherwise: the text goes to the output as it is, with no line end added.
  // Fails with the error of a write that failed.
  Expected<void, std::error_code> print(std::string_view text) const;

 private:
  friend class Editor;
  explicit Printer(std::shared_ptr<detail::PrintChannel> channel);

  std::shared_ptr<detail::PrintChannel> channel_;
};

}  // namespace platform::line_editor
