#include "platform/line_editor/print_channel.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform::line_editor::detail {

Expected<std::shared_ptr<PrintChannel>, std::error_code> PrintChannel::open(int output_fd) {
  auto output = duplicate(output_fd);
  if (!output) return unexpected(output.error());
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return unexpected(last_error());
  return std::make_shared<PrintChannel>(std::move(*output), UniqueFd(pipe_fds[0]),
                                        UniqueFd(pipe_fds[1]));
}

PrintChannel::PrintChannel(UniqueFd output, UniqueFd wake_read, UniqueFd wake_write)
    : output_(std::move(output)),
      wake_read_(std::move(wake_read)),
      wake_write_(std::move(wake_write)) {}

Expected<void, std::error_code> PrintChannel::print(std::string_view text) {
  std::unique_lock lock(mutex_);
  if (!reading_) {
    // Under the lock, so a read that starts now draws its prompt after this text. On a line
    // of its own here too: whatever the program writes next starts a row of its own.
    return write_line(output_.get(), text);
  }
  PrintJob job{text, false, {}};
  jobs_.push_back(&job);
  wake();
  changed_.wait(lock, [&] { return job.done; });
  if (job.error) return unexpected(job.error);
  return {};
}

void PrintChannel::wake() {
  const char byte = 0;
  // A full pipe already holds a wake-up, so a failed write loses nothing.
  while (::write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
}

bool PrintChannel::begin_read() {
  std::lock_guard lock(mutex_);
  if (closing_) return false;
  reading_ = true;
  return true;
}

void PrintChannel::end_read() {
  std::lock_guard lock(mutex_);
  for (PrintJob* job : jobs_) {
    if (auto written = write_line(output_.get(), job->text); !written) job->error = written.error();
    job->done = true;
  }
  jobs_.clear();
  reading_ = false;
  changed_.notify_all();
}

bool PrintChannel::take_wakeups() {
  char buffer[64];
  while (::read(wake_read_.get(), buffer, sizeof buffer) > 0) {
  }
  std::lock_guard lock(mutex_);
  return closing_;
}

std::vector<PrintJob*> PrintChannel::take_jobs() {
  std::lock_guard lock(mutex_);
  return std::exchange(jobs_, {});
}

void PrintChannel::finish(const std::vector<PrintJob*>& jobs) {
  std::lock_guard lock(mutex_);
  for (PrintJob* job : jobs) job->done = true;
  changed_.notify_all();
}

void PrintChannel::close() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  wake();
  changed_.wait(lock, [&] { return !reading_; });
}

Expected<void, std::error_code> write_line(int fd, std::string_view text) {
  if (!text.empty() && text.back() == '\n') return write_all(fd, text);
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  return write_all(fd, line);
}

}  // namespace platform::line_editor::detail
