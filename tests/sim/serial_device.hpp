// A device behind a serial cable, simulated on the master side of a pseudo-terminal: the
// code under test opens `path()` as it would a USB serial port.
//
// On the memory download request (the byte "l") the device answers with its 64-byte
// information record (unless the script leaves it out) and then its records of 256 bytes,
// each a 227-byte frame padded with zeros, and then falls silent: a script without a
// completion frame stalls. The device notes every byte it receives and when the host closes
// the port (the master then reads as hung up).
//
// `PortLock` holds the exclusive lock on a port from another process, as a second program
// would.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sim {

struct SerialScript {
  std::optional<std::uint32_t> info_pages;        // none: the record never comes
  std::vector<std::vector<std::uint8_t>> frames;  // each sent as one 256-byte record
};

class SerialDevice {
 public:
  static constexpr std::uint8_t kRequest = 0x6C;
  static constexpr std::size_t kInfoSize = 64;
  static constexpr std::size_t kRecordSize = 256;

  explicit SerialDevice(SerialScript script) : script_(std::move(script)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    path_ = ::ptsname(master_);
    // Raw from the start, so nothing the device sends is translated or echoed before the
    // host has set the line up itself.
    const int slave = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return;
    termios tty{};
    ::tcgetattr(slave, &tty);
    ::cfmakeraw(&tty);
    ::tcsetattr(slave, TCSANOW, &tty);
    ::close(slave);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;
  ~SerialDevice() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
  }

  bool ready() const { return thread_.joinable(); }
  const std::string& path() const { return path_; }

  // Waits up to `limit` for the host to close the port it had opened.
  bool wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return closed_; });
  }
  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::vector<std::uint8_t> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // A frame as its record carries it, the unused tail zero.
  static std::vector<std::uint8_t> record_of(const std::vector<std::uint8_t>& frame) {
    std::vector<std::uint8_t> record(kRecordSize, 0);
    for (std::size_t i = 0; i < frame.size() && i < kRecordSize; ++i) record[i] = frame[i];
    return record;
  }

 private:
  void run() {
    bool opened = false;
    while (!stop_) {
      pollfd entry{master_, POLLIN, 0};
      if (::poll(&entry, 1, 10) <= 0) continue;
      if ((entry.revents & POLLIN) != 0) {
        std::uint8_t buffer[256];
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got > 0) {
          opened = true;
          bool requested = false;
          {
            std::lock_guard lock(mutex_);
            for (ssize_t i = 0; i < got; ++i) {
              received_.push_back(buffer[i]);
              requested = requested || buffer[i] == kRequest;
            }
          }
          if (requested) answer();
          continue;
        }
      }
      if ((entry.revents & POLLHUP) != 0) {
        if (opened) {
          std::lock_guard lock(mutex_);
          closed_ = true;
          changed_.notify_all();
        }
        // Hung up until the next open; the master has nothing else to say meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  void answer() {
    if (!script_.info_pages) return;
    std::vector<std::uint8_t> info(kInfoSize, 0);
    const std::uint32_t pages = *script_.info_pages;
    for (int i = 0; i < 4; ++i) info[i] = static_cast<std::uint8_t>(pages >> (8 * (3 - i)));
    if (!send(info)) return;
    for (const auto& frame : script_.frames)
      if (!send(record_of(frame))) return;
  }

  // False when the host went away or the device is being stopped.
  bool send(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      if (stop_) return false;
      const ssize_t written = ::write(master_, bytes.data(), bytes.size());
      if (written > 0) {
        bytes = bytes.subspan(static_cast<std::size_t>(written));
      } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      } else {
        pollfd entry{master_, POLLOUT, 0};
        ::poll(&entry, 1, 10);
        if ((entry.revents & POLLHUP) != 0) return false;
      }
    }
    return true;
  }

  SerialScript script_;
  int master_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint8_t> received_;
  bool closed_ = false;
};

// Another process holding the exclusive lock on a port until this object goes.
class PortLock {
 public:
  explicit PortLock(const std::string& path) {
    int ready[2];
    int hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(hold, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here: the parent has threads.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      // The write end stays with the parent alone, so its close is the signal to let go.
      ::close(hold[1]);
      ::close(ready[0]);
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      const char status = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
      (void)::write(ready[1], &status, 1);
      char byte;
      while (::read(hold[0], &byte, 1) != 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    pollfd entry{ready[0], POLLIN, 0};
    char status = 'n';
    if (pid_ > 0 && ::poll(&entry, 1, 10000) > 0 && ::read(ready[0], &status, 1) == 1)
      held_ = status == 'y';
    ::close(ready[0]);
  }
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;
  ~PortLock() {
    if (hold_ >= 0) ::close(hold_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool held_ = false;
};

}  // namespace sim
