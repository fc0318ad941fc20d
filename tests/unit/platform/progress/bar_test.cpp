/*
 * Tests the pure render function of the progress bar against exact strings, then its output side.
 * On a pipe the bar draws nothing, and on a pseudo-terminal it draws and ends its line. What it
 * drew is read from the pty master after the slave side is closed.
 */
#include "platform/progress/bar.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

namespace platform::progress {
namespace {

using std::chrono::seconds;

TEST(ProgressBar, FillsTheLineWithDoneHeadAndRest) {
  // At 1 of 4 the bar shows done cells, then the > head, then the rest, and the percentage is
  // rounded into (25%).
  EXPECT_EQ(Bar::render(1, 4, 0, seconds(3), 30, false), "⠁ [3s] [###>-----------] (25%)");
  // When done equals total, the spinner gives way to blanks and 75 seconds is shown as 1m.
  EXPECT_EQ(Bar::render(4, 4, 9, seconds(75), 30, false), "  [1m] [##############] (100%)");
  // An empty task is complete from the start.
  EXPECT_EQ(Bar::render(0, 0, 0, seconds(0), 24, false), "  [0s] [########] (100%)");
  // With colour on, the spinner, the head and the rest each get their own ANSI colour followed by
  // a reset.
  EXPECT_EQ(Bar::render(0, 3, 1, seconds(0), 24, true),
            "\x1b[31m⠂\x1b[0m [0s] [\x1b[36m>\x1b[0m\x1b[34m---------\x1b[0m] (0%)");
}

TEST(ProgressBar, DrawsOnATerminalOnly) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  {
    Bar bar(2, pipe_fds[1]);
    // A pipe is not a terminal, so the bar stays silent; the zero-byte read below proves nothing
    // reached the pipe.
    EXPECT_FALSE(bar.drawing());
    bar.advance();
    bar.finish();
  }
  ::close(pipe_fds[1]);
  char byte;
  EXPECT_EQ(::read(pipe_fds[0], &byte, 1), 0);
  ::close(pipe_fds[0]);

  int master = -1;
  int slave = -1;
  // openpty supplies a terminal; the bar writes to the slave side, and the test reads everything
  // back from the master.
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  {
    Bar bar(2, slave);
    EXPECT_TRUE(bar.drawing());
    bar.advance();
    bar.advance();
    bar.finish();
  }
  ::close(slave);
  std::string drawn;
  char buffer[4096];
  // The loop stops when read returns 0 or fails, which happens once the slave is closed and the
  // data is drained.
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) drawn.append(buffer, n);
  ::close(master);
  EXPECT_NE(drawn.find("(50%)"), std::string::npos);
  EXPECT_TRUE(drawn.ends_with("(100%)\r\n")) << drawn;
}

TEST(ProgressBar, ReleasedUnfinishedEndsItsLine) {
  // A failed update printed its error on the bar's row, after the percentage.
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  {
    Bar bar(4, slave);
    bar.advance();
  }
  // The bar is destroyed without finish, but it must still end its line so that this error text
  // starts on a row of its own.
  ASSERT_EQ(::write(slave, "Error: x\n", 9), 9);
  ::close(slave);
  std::string drawn;
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) drawn.append(buffer, n);
  ::close(master);
  EXPECT_TRUE(drawn.ends_with("(25%)\r\nError: x\r\n")) << drawn;
}

}  // namespace
}  // namespace platform::progress
