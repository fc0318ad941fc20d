// A small prompt around platform::line_editor for the terminal tests.
//
//   line_editor_demo [--feed FIFO]
//
// Reads lines with the prompt "> " and answers each with "got: LINE"; ends with "eof" or
// "interrupted" and status 0 (status 1 on an error). With --feed, every line written to
// FIFO is printed through the editor's printer, without its line end, from a thread of
// its own. The line "hold" makes the prompt write "holding" and wait, not reading, until
// the next fed text has been printed.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/line_editor/editor.hpp"

namespace {

void say(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

struct Feed {
  std::mutex mutex;
  std::condition_variable printed_one;
  unsigned printed = 0;
};

void run_feed(const char* fifo, platform::line_editor::Printer printer,
              std::shared_ptr<Feed> feed) {
  // Opened for writing too, so the FIFO never reports end of input between writers.
  const int fd = ::open(fifo, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  std::string pending;
  char buffer[512];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const auto printed = printer.print(std::string_view(pending).substr(0, end));
      if (!printed) say("print failed: " + printed.error().message() + "\n");
      pending.erase(0, end + 1);
      std::lock_guard lock(feed->mutex);
      ++feed->printed;
      feed->printed_one.notify_all();
    }
  }
}

int run(const char* fifo) {
  auto editor = platform::line_editor::Editor::open();
  if (!editor) {
    say("error: " + editor.error().message() + "\n");
    return 1;
  }
  // Shared with the feed thread, which is never joined.
  const auto feed = std::make_shared<Feed>();
  if (auto printer = editor->printer(); printer && fifo != nullptr) {
    std::thread(run_feed, fifo, *printer, feed).detach();
  }
  for (;;) {
    auto read = editor->read_line("> ");
    if (!read) {
      say("error: " + read.error().message() + "\n");
      return 1;
    }
    using Kind = platform::line_editor::ReadResult::Kind;
    if (read->kind == Kind::Eof) {
      say("eof\n");
      return 0;
    }
    if (read->kind == Kind::Interrupted) {
      say("interrupted\n");
      return 0;
    }
    if (read->line == "hold") {
      std::unique_lock lock(feed->mutex);
      const unsigned before = feed->printed;
      say("holding\n");
      feed->printed_one.wait(lock, [&] { return feed->printed != before; });
    }
    say("got: " + read->line + "\n");
    editor->history().add(read->line);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* fifo = nullptr;
  if (argc == 3 && std::strcmp(argv[1], "--feed") == 0) fifo = argv[2];
  const int status = run(fifo);
  // The feed thread may still wait on its FIFO; the editor is gone and nothing is owed.
  ::_exit(status);
}
