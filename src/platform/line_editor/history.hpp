// The editor's in-memory history: the lines the user can step back through.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace platform::line_editor {

// At most `kLimit` entries, oldest first. An empty line, and a line equal to the newest
// entry, are never added; adding beyond the limit drops the oldest entry.
class History {
 public:
  static constexpr std::size_t kLimit = 100;

  // Returns whether the line became the newest entry.
  bool add(std::string line);

  const std::deque<std::string>& entries() const { return entries_; }

  // How many entries were added since the history last matched its file (see history_file).
  std::size_t unsaved() const { return unsaved_; }
  void mark_saved() { unsaved_ = 0; }

 private:
  std::deque<std::string> entries_;
  std::size_t unsaved_ = 0;
};

}  // namespace platform::line_editor
