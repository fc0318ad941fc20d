// The program's log: the level from the -v/-q counts and the line form on standard error.
//
// Every record is one line:
//   [2025-03-01T14:05:09Z WARN  orvane] first line of the message
//       continuation lines indented by four
// The brackets and the level are coloured when colour is allowed (see platform/term/colour).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/log/line_writer.hpp"
#include "platform/log/log.hpp"

namespace orvane::app {

enum class LevelFilter : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Whether standard error is the pipe or file of standard output (not a terminal), as after
// `2>&1`, where a text written to standard error between two pieces of a burst of documents
// would land inside one. Every writer of standard output writes whole lines under its
// stream's lock (the stdout output, the prompt's replies, the panic report); the writers of
// standard error (log records, the prompt's messages) then take that lock too.
bool standard_error_shares_output();

// Error by default; each -v one step more, up to Trace; any -q turns logging off.
LevelFilter level_filter(std::uint8_t verbose, std::uint8_t quiet);

using Clock = std::function<std::chrono::system_clock::time_point()>;

class LineFormat;

// Formats records into log lines on the caller's thread and hands each line whole to a
// thread of its own that writes them to `fd` in order (platform/log/line_writer.hpp): a
// caller never waits for `fd`. Lines that do not fit while `fd` takes nothing are dropped,
// and "{n} log lines dropped: standard error was not read" is logged in their place once it
// takes lines again. With `between_writes_of`, a stream whose writers write whole lines
// under its lock and that goes where `fd` goes, lines land only between its writes.
class LogWriter {
 public:
  LogWriter(
      int fd, bool colour, Clock clock = [] { return std::chrono::system_clock::now(); },
      std::FILE* between_writes_of = nullptr);

  void write(platform::log::Level level, std::string_view target, std::string_view message);
  // A line of the program's own (its "Error: " line), after every record before it and
  // whatever the queue holds.
  void write_line(std::string line);
  // Waits until every line so far is written, or `fd` has taken nothing for kOutputGrace.
  // True when all was written.
  bool flush();

 private:
  std::shared_ptr<LineFormat> format_;
  platform::log::LineWriter lines_;
};

// The process's log: `LogWriter` on standard error installed as the process's log sink, with
// the level from the -v/-q counts, for as long as this lives. Made once at start, right after
// the command line is parsed.
class Logging {
 public:
  explicit Logging(std::shared_ptr<LogWriter> writer) : writer_(std::move(writer)) {}
  Logging(Logging&&) noexcept = default;
  Logging& operator=(Logging&&) = delete;
  // Logs nothing more; writes what is queued within the grace, as `finish`.
  ~Logging();

  // The program's last line, written after every record.
  void write_last_line(std::string line) { writer_->write_line(std::move(line)); }
  // Waits while standard error takes what is queued; false when it took nothing for
  // kOutputGrace, and lines are left unwritten.
  bool finish() { return writer_->flush(); }

 private:
  std::shared_ptr<LogWriter> writer_;
};

// When standard error is the pipe or file of standard output (`2>&1`), records land only
// between the lines written to standard output.
[[nodiscard]] Logging setup_logging(std::uint8_t verbose, std::uint8_t quiet);

}  // namespace orvane::app
