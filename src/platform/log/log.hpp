// Levelled, targeted log records (target = module path such as "orvane::device::packets").
//
// Records below the process-wide maximum level are skipped before they are formatted,
// so disabled debug lines cost one atomic load. Where records go is decided by the sink
// that start-up installs; tests capture them with `Capture`.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// 0 turns logging off (the state until start-up sets a level); 1 is errors only.
void set_max_level(int level);
int max_level();
inline bool enabled(Level level) { return static_cast<int>(level) <= max_level(); }

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;
// Replaces where records go; the default writes "LEVEL target: message" lines to stderr.
void set_sink(Sink sink);

void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level)) write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Trace, target, format, std::forward<Args>(args)...);
}

struct Record {
  Level level;
  std::string target;
  std::string message;
};

// Test helper: while alive, every record (all levels) is kept here instead of being written.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // Messages only, in order, optionally of one target.
  std::vector<std::string> messages(std::string_view target = {}) const;

 private:
  struct State;
  State* state_;
  int previous_level_;
};

}  // namespace platform::log
