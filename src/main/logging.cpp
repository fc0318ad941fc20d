#include "main/logging.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>

#include "main/log_target.hpp"
#include "main/output_grace.hpp"
#include "platform/term/colour.hpp"

namespace orvane::app {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBrightBlack = "\x1b[90m";

void append(spdlog::memory_buf_t& dest, std::string_view text) {
  dest.append(text.data(), text.data() + text.size());
}

spdlog::level::level_enum spdlog_level(platform::log::Level level) {
  switch (level) {
    case platform::log::Level::Error:
      return spdlog::level::err;
    case platform::log::Level::Warn:
      return spdlog::level::warn;
    case platform::log::Level::Info:
      return spdlog::level::info;
    case platform::log::Level::Debug:
      return spdlog::level::debug;
    case platform::log::Level::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::err;
}

struct LevelStyle {
  std::string_view name;  // padded to five
  std::string_view colour;
};

LevelStyle level_style(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::err:
      return {"ERROR", "\x1b[1m\x1b[31m"};
    case spdlog::level::warn:
      return {"WARN ", "\x1b[33m"};
    case spdlog::level::info:
      return {"INFO ", "\x1b[32m"};
    case spdlog::level::debug:
      return {"DEBUG", "\x1b[34m"};
    default:
      return {"TRACE", "\x1b[36m"};
  }
}

// The level name in capitals, padded to five, in its colour when colour is on.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  explicit LevelFlag(bool colour) : colour_(colour) {}

  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const LevelStyle style = level_style(msg.level);
    if (colour_) append(dest, style.colour);
    append(dest, style.name);
    if (colour_) append(dest, kReset);
  }

  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>(colour_);
  }

 private:
  bool colour_;
};

// The message, with every line after the first indented by four blanks so that a record
// never looks like the start of another.
class IndentedMessageFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
      append(dest, text.substr(start, end + 1 - start));
      append(dest, "    ");
    }
    append(dest, text.substr(start));
  }

  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<IndentedMessageFlag>();
  }
};

std::unique_ptr<spdlog::formatter> line_formatter(bool colour) {
  const std::string open = colour ? fmt::format("{}[{}", kBrightBlack, kReset) : "[";
  const std::string close = colour ? fmt::format("{}]{}", kBrightBlack, kReset) : "]";
  spdlog::pattern_formatter::custom_flags flags;
  flags['*'] = std::make_unique<LevelFlag>(colour);
  flags['&'] = std::make_unique<IndentedMessageFlag>();
  // %n is the record's target: each record carries it as its logger name.
  return std::make_unique<spdlog::pattern_formatter>(
      open + "%Y-%m-%dT%H:%M:%SZ %* %n" + close + " %&", spdlog::pattern_time_type::utc, "\n",
      std::move(flags));
}

}  // namespace

LevelFilter level_filter(std::uint8_t verbose, std::uint8_t quiet) {
  const int steps = int{verbose} - int{quiet};
  if (steps < 0) return LevelFilter::Off;
  if (steps >= 4) return LevelFilter::Trace;
  return static_cast<LevelFilter>(static_cast<int>(LevelFilter::Error) + steps);
}

// Turns records into lines. spdlog's formatter keeps the last second it formatted, so one
// formatter serves one thread at a time.
class LineFormat {
 public:
  LineFormat(bool colour, Clock now) : formatter_(line_formatter(colour)), clock_(std::move(now)) {}

  // The record's line, or nothing when it cannot be formatted.
  std::string line(platform::log::Level level, std::string_view target, std::string_view message) {
    try {
      const spdlog::details::log_msg record(
          clock_(), spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
          spdlog_level(level), spdlog::string_view_t(message.data(), message.size()));
      spdlog::memory_buf_t buffer;
      formatter_->format(record, buffer);
      return std::string(buffer.data(), buffer.size());
    } catch (...) {
      // A log line that cannot be formatted is lost; logging never fails its caller.
      return {};
    }
  }

  std::mutex mutex;

 private:
  std::unique_ptr<spdlog::formatter> formatter_;
  Clock clock_;
};

namespace {

platform::log::LineWriter::DroppedNotice dropped_notice(bool colour, const Clock& clock) {
  // A formatter of its own: the notice is made on the writer's thread, maybe after the
  // writer has gone.
  auto format = std::make_shared<LineFormat>(colour, clock);
  return [format](std::uint64_t dropped) {
    return format->line(platform::log::Level::Error, kLogTarget,
                        fmt::format("{} log lines dropped: standard error was not read", dropped));
  };
}

}  // namespace

// Not on a terminal: there the prompt's line and the printed documents are drawn through a
// descriptor of the line editor's own, outside standard output's lock, and the prompt flushes
// standard output before each read, which a record waiting for a stopped terminal (Ctrl-S)
// would then hold, and `quit` and every signal with it.
bool standard_error_shares_output() {
  struct stat out {};
  struct stat err {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
         out.st_dev == err.st_dev && out.st_ino == err.st_ino && ::isatty(STDOUT_FILENO) != 1;
}

LogWriter::LogWriter(int fd, bool colour, Clock clock, std::FILE* between_writes_of)
    : format_(std::make_shared<LineFormat>(colour, clock)),
      lines_(fd, {.stall_limit = kOutputGrace, .between_writes_of = between_writes_of},
             dropped_notice(colour, clock)) {}

void LogWriter::write(platform::log::Level level, std::string_view target,
                      std::string_view message) {
  // Queued under the formatter's lock, so the lines' times never go back.
  std::lock_guard lock(format_->mutex);
  std::string line = format_->line(level, target, message);
  if (!line.empty()) lines_.push(std::move(line));
}

void LogWriter::write_line(std::string line) { lines_.push_past_bound(std::move(line)); }

bool LogWriter::flush() { return lines_.flush(); }

Logging::~Logging() {
  if (!writer_) return;
  // A record from a thread that outlives this goes nowhere rather than to a writer that is
  // gone.
  platform::log::set_max_level(0);
  platform::log::set_sink([](platform::log::Level, std::string_view, std::string_view) {});
}

Logging setup_logging(std::uint8_t verbose, std::uint8_t quiet) {
  auto writer = std::make_shared<LogWriter>(
      STDERR_FILENO, platform::term::colour_enabled_for(STDERR_FILENO),
      [] { return std::chrono::system_clock::now(); },
      standard_error_shares_output() ? stdout : nullptr);
  platform::log::set_sink(
      [writer](platform::log::Level level, std::string_view target, std::string_view message) {
        writer->write(level, target, message);
      });
  platform::log::set_max_level(static_cast<int>(level_filter(verbose, quiet)));
  return Logging(std::move(writer));
}

}  // namespace orvane::app
