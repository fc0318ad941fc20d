#include "platform/log/line_writer.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/run_in_child.hpp"
#include "support/small_pipe.hpp"

namespace platform::log {
namespace {

using namespace std::chrono_literals;

using test_support::SmallPipe;

std::string told(std::uint64_t dropped) { return "dropped " + std::to_string(dropped) + "\n"; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST(LineWriter, NeverMakesTheCallerWaitAndTellsWhatItDroppedInItsPlace) {
  SmallPipe pipe;
  ASSERT_TRUE(pipe.ok());
  constexpr int kLines = 10000;  // far more than the pipe and the queue hold
  std::string text;
  {
    LineWriter writer(pipe.writing_end(), {.capacity_bytes = 1024, .stall_limit = 10s}, told);
    // Nobody reads yet: this returns only because no line waits for the pipe.
    for (int i = 0; i < kLines; ++i) writer.push("line " + std::to_string(i) + "\n");
    std::thread reader([&] { text = pipe.read_all(); });
    EXPECT_TRUE(writer.flush());
    writer.push("after\n");  // the queue has room again
    EXPECT_TRUE(writer.flush());
    pipe.close_writing_end();  // the writer ends before its descriptor: no write after this
    reader.join();
  }
  const auto lines = lines_of(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "after");
  // Every line that was written comes in order, and each gap is told where it was.
  int next = 0;
  int gaps = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    int number = 0;
    if (std::sscanf(lines[i].c_str(), "line %d", &number) == 1) {
      EXPECT_EQ(number, next) << "line " << i;
      next = number + 1;
    } else {
      ASSERT_EQ(std::sscanf(lines[i].c_str(), "dropped %d", &number), 1) << lines[i];
      EXPECT_GT(number, 0);
      next += number;
      ++gaps;
    }
  }
  EXPECT_EQ(next, kLines);
  EXPECT_GE(gaps, 1);
}

TEST(LineWriter, WaitsForASlowReaderThatKeepsTaking) {
  SmallPipe pipe;
  ASSERT_TRUE(pipe.ok());
  std::string expected;
  std::string text;
  {
    LineWriter writer(pipe.writing_end(), {.stall_limit = 500ms}, told);
    // About 20 kB, read half a kilobyte every 25 ms: about a second in all, twice the limit.
    for (int i = 0; i < 200; ++i) {
      const std::string line = std::string(90, 'a' + i % 26) + " " + std::to_string(i) + "\n";
      expected += line;
      writer.push(line);
    }
    std::thread reader([&] { text = pipe.read_all(512, 25ms); });
    EXPECT_TRUE(writer.flush());
    pipe.close_writing_end();
    reader.join();
  }
  EXPECT_EQ(text, expected);
}

// With standard error on the file of standard output, a record was written while another
// writer held standard output's lock between two pieces of a line, and landed inside it.
TEST(LineWriter, WritesOnlyBetweenTheWritesOfTheStreamWhoseLockItShares) {
  const int fd = ::memfd_create("shared", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The stream writes to the same open file as the writer, as after `2>&1`.
  std::FILE* stream = ::fdopen(::dup(fd), "a");
  ASSERT_NE(stream, nullptr);
  {
    LineWriter writer(fd, {.stall_limit = 1s, .between_writes_of = stream}, told);
    ::flockfile(stream);
    std::fputs("a line written ", stream);
    std::fflush(stream);
    writer.push("record\n");
    EXPECT_FALSE(writer.flush()) << "written while the stream's lock was held";
    std::fputs("in two pieces\n", stream);
    std::fflush(stream);
    ::funlockfile(stream);
    EXPECT_TRUE(writer.flush());
  }
  std::fclose(stream);
  std::string text(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(::pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  ::close(fd);
  EXPECT_EQ(text, "a line written in two pieces\nrecord\n");
}

// The end of a program whose standard error nobody reads: it gives up after the limit and
// leaves the writer's thread where it waits.
TEST(LineWriter, GivesUpOnADescriptorThatTakesNothing) {
  const auto child = test_support::run_in_child([] {
    // As in the program: the abandoned write fails once the pipe goes, rather than ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    SmallPipe pipe;  // never read
    std::string said;
    {
      LineWriter writer(pipe.writing_end(), {.stall_limit = 200ms}, told);
      for (int i = 0; i < 1000; ++i) writer.push(std::string(100, 'x') + "\n");
      said += writer.flush() ? "all written\n" : "gave up\n";
    }
    said += "ended\n";
    std::fputs(said.c_str(), stdout);
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.out, "gave up\nended\n");
}

}  // namespace
}  // namespace platform::log
