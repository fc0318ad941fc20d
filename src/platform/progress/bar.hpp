// A progress bar on a terminal: a spinner, the elapsed time, a bar across the rest of the
// line and the percentage, redrawn in place on each step:
//
//   ⠂ [3s] [###########>------------------] (37%)
//
// It draws only when its file descriptor is a terminal, so redirected output stays clean.
// Colours (a red spinner, the done part cyan and the rest blue) follow the terminal's
// colour conventions. Released unfinished, it leaves its last drawing as it was and ends
// its line, so what is written next (an error, say) starts a line of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace platform::progress {

class Bar {
 public:
  // A bar of `steps` steps on `fd`, drawn at once at 0 %.
  Bar(std::uint64_t steps, int fd);
  Bar(const Bar&) = delete;
  Bar& operator=(const Bar&) = delete;
  ~Bar();

  // One more step done.
  void advance();
  // Draws the bar complete and ends its line.
  void finish();

  bool drawing() const { return drawing_; }

  // The line for `done` of `steps` after `elapsed`, `width` columns wide, without colour
  // escapes when `colour` is false.
  static std::string render(std::uint64_t done, std::uint64_t steps, std::uint64_t tick,
                            std::chrono::seconds elapsed, std::size_t width, bool colour);

 private:
  void draw();

  std::uint64_t steps_;
  std::uint64_t done_ = 0;
  std::uint64_t tick_ = 0;
  int fd_;
  bool drawing_;
  bool colour_;
  bool finished_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace platform::progress
