#include "export/csv.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/fs/files.hpp"
#include "platform/fs/staged_file.hpp"
#include "platform/json/number.hpp"
#include "platform/log/log.hpp"

namespace orvane::exporting::csv {

namespace {

constexpr std::string_view kLogTarget = "orvane::export::csv";
constexpr std::size_t kBufferSize = 64 * 1024;

std::error_code last_error() { return {errno, std::system_category()}; }

// A file written through one 64 KiB buffer. The first failed write is kept and every later
// one skipped, so a row loop need not check each field.
class BufferedFile {
 public:
  static platform::Expected<BufferedFile, std::error_code> create(const std::string& path) {
    // Only ever a new file: never through a link, never a FIFO that would block.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return platform::unexpected(last_error());
    return BufferedFile(fd);
  }
  BufferedFile(BufferedFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        buffer_(std::move(other.buffer_)),
        used_(other.used_),
        error_(other.error_) {}
  BufferedFile& operator=(BufferedFile&&) = delete;
  ~BufferedFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Room for `n` more characters, flushing first when the buffer lacks it.
  char* reserve(std::size_t n) {
    if (kBufferSize - used_ < n) drain();
    return buffer_.get() + used_;
  }
  void commit(char* end) { used_ = static_cast<std::size_t>(end - buffer_.get()); }
  void put(std::string_view text) {
    if (text.size() > kBufferSize) {
      drain();
      write_all(text.data(), text.size());
      return;
    }
    char* at = reserve(text.size());
    std::memcpy(at, text.data(), text.size());
    commit(at + text.size());
  }
  void put(char c) {
    char* at = reserve(1);
    *at = c;
    commit(at + 1);
  }

  // Writes out what is buffered and closes: the first error of the whole file, if any.
  std::error_code finish() {
    drain();
    if (::close(std::exchange(fd_, -1)) != 0 && !error_) error_ = last_error();
    return error_;
  }

 private:
  explicit BufferedFile(int fd) : fd_(fd), buffer_(new char[kBufferSize]) {}

  void drain() {
    write_all(buffer_.get(), used_);
    used_ = 0;
  }
  void write_all(const char* data, std::size_t size) {
    while (size > 0 && !error_) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno != EINTR) error_ = last_error();
        continue;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  std::error_code error_;
};

void put_field(BufferedFile& file, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    file.put(text);
    return;
  }
  file.put('"');
  for (char c : text) {
    if (c == '"') file.put('"');
    file.put(c);
  }
  file.put('"');
}

// A number with the separator before it, if any, written straight into the file's buffer.
void put_number(BufferedFile& file, const char* separator, double value) {
  char* at = file.reserve(platform::json::kMaxPlainNumberChars + 1);
  if (separator != nullptr) *at++ = *separator;
  file.commit(platform::json::write_plain_number(at, value));
}

// Reads one series front to back across its chunks.
class Cursor {
 public:
  explicit Cursor(const buffering::Series& series) : size_(series.size()) {
    view_ = series.view(0, size_);
    view_.for_each_span([this](std::span<const double> run) { runs_.push_back(run); });
  }
  std::size_t size() const { return size_; }
  // The next number; only while fewer than size() were taken.
  double next() {
    while (offset_ == runs_[run_].size()) {
      ++run_;
      offset_ = 0;
    }
    return runs_[run_][offset_++];
  }

 private:
  buffering::SeriesView view_;  // keeps the runs alive
  std::vector<std::span<const double>> runs_;
  std::size_t size_;
  std::size_t run_ = 0;
  std::size_t offset_ = 0;
};

void write_table(BufferedFile& file, const buffering::SensorDataBuffer& buffer) {
  // The map's own order fixes the columns, for the header and every row alike.
  std::vector<Cursor> columns;
  file.put("time");
  for (const auto& [channel, values] : buffer.channels()) {
    file.put(',');
    put_field(file, device::display_text(channel));
    columns.emplace_back(values);
  }
  file.put('\n');
  Cursor times(buffer.timestamps());
  for (std::size_t row = 0; row < times.size(); ++row) {
    put_number(file, nullptr, times.next());
    for (Cursor& column : columns) {
      if (row < column.size()) {
        put_number(file, ",", column.next());
      } else {
        file.put(',');
      }
    }
    file.put('\n');
  }
}

}  // namespace

ExportResult<std::vector<std::string>> write_recording(const std::filesystem::path& dir,
                                                       const Recording& recording) {
  std::vector<std::string> names;
  for (const auto& [sensor, buffer] : recording.sensors) {
    if (buffer.timestamps().empty()) continue;
    auto path = file_path(dir, recording, "_" + sensor, ".csv");
    if (!path) return platform::unexpected(std::move(path.error()));
    const std::string shown = path->string();
    const auto create_failed = [&shown](std::error_code error) {
      return platform::unexpected(
          fmt::format("Failed to create file {}: {}", shown, platform::fs::error_text(error)));
    };
    // Written beside the name and renamed onto it, so a failed write leaves no cut file.
    auto staged = platform::fs::StagedFile::create(*path);
    if (!staged) return create_failed(staged.error());
    auto file = BufferedFile::create(staged->path().string());
    if (!file) return create_failed(file.error());
    write_table(*file, buffer);
    std::string name = path->filename().string();
    if (const std::error_code failed = file->finish()) {
      return platform::unexpected(
          fmt::format("Failed to write {}: {}", name, platform::fs::error_text(failed)));
    }
    if (auto placed = staged->commit(); !placed) return create_failed(placed.error());
    platform::log::info(kLogTarget, "Exported {}", shown);
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace orvane::exporting::csv
