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
#include <string_view>

#include "platform/log/log.hpp"

namespace spdlog::sinks {
class sink;
}

namespace orvane::app {

enum class LevelFilter : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Error by default; each -v one step more, up to Trace; any -q turns logging off.
LevelFilter level_filter(std::uint8_t verbose, std::uint8_t quiet);

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Formats records into log lines and writes each line whole to `out`, one writer at a time.
// A line that cannot be written is dropped.
class LogWriter {
 public:
  LogWriter(
      std::FILE* out, bool colour, Clock clock = [] { return std::chrono::system_clock::now(); });

  void write(platform::log::Level level, std::string_view target, std::string_view message);

 private:
  std::shared_ptr<spdlog::sinks::sink> sink_;
  Clock clock_;
};

// Installs the line writer on standard error as the process's log sink and sets the
// process-wide level. Called once at start, right after the command line is parsed.
void setup_logging(std::uint8_t verbose, std::uint8_t quiet);

}  // namespace orvane::app
