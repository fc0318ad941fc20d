/*
 * Opens a serial device as a Port: the baud is checked against a fixed table, the node is opened
 * non-blocking, locked exclusively with flock, set to raw 8N1 and flushed. Reads and writes then
 * loop on the non-blocking descriptor, advancing through the buffer on each partial transfer and
 * sleeping in poll with the port's timeout whenever the driver has nothing to give or take.
 * Failures come back as an Error value: a system errno, Locked, TimedOut or Closed.
 */
#include "platform/serial_port/port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/fs/files.hpp"

namespace platform::serial_port {

namespace {

std::optional<speed_t> speed_of(std::uint32_t baud) {
  struct Speed {
    std::uint32_t baud;
    speed_t code;
  };
  static constexpr Speed kSpeeds[] = {
      {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
      {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
      {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
      {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
      {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000},
  };
  // Only listed rates are accepted: 115200 maps to B115200, while 250000 finds no entry, so open
  // fails with EINVAL before touching the device.
  for (const Speed& speed : kSpeeds)
    if (speed.baud == baud) return speed.code;
  return std::nullopt;
}

// Reads errno, so it must be called right after the failing call.
platform::Unexpected<Error> last_error() { return platform::unexpected(Error::system(errno)); }

// Raw bytes both ways at `speed`, 8N1, no flow control, reads that never wait in the
// driver (the port waits in poll instead).
platform::Expected<void, Error> configure(int fd, speed_t speed) {
  termios tty{};
  if (::tcgetattr(fd, &tty) != 0) return last_error();
  ::cfmakeraw(&tty);
  tty.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tty.c_cflag |= CS8 | CLOCAL | CREAD;
  tty.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With VMIN and VTIME at zero a read returns at once, with 0 when no byte is waiting.
  tty.c_cc[VMIN] = 0;
  tty.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tty, speed) != 0 || ::cfsetospeed(&tty, speed) != 0) return last_error();
  if (::tcsetattr(fd, TCSANOW, &tty) != 0) return last_error();
  return {};
}

}  // namespace

std::string Error::message() const {
  switch (kind_) {
    case Kind::Locked:
      return "port is locked by another opener";
    case Kind::TimedOut:
      return "Operation timed out";
    case Kind::Closed:
      return "the device closed the port";
    case Kind::System:
      break;
  }
  return platform::fs::error_text(code_);
}

platform::Expected<Port, Error> Port::open(const std::string& path, Settings settings) {
  const auto speed = speed_of(settings.baud);
  if (!speed) return platform::unexpected(Error::system(EINVAL));
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return last_error();
  // Built before the lock so that every early return below closes the descriptor through the
  // destructor.
  Port port(fd, settings.timeout);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK from a non-blocking flock means another open of the device holds the lock.
    if (errno == EWOULDBLOCK) return platform::unexpected(Error(Error::Kind::Locked));
    return last_error();
  }
  if (auto configured = configure(fd, *speed); !configured)
    return platform::unexpected(configured.error());
  // Whatever the device sent before we were listening is not an answer to us.
  ::tcflush(fd, TCIOFLUSH);
  return port;
}

// The source is left at -1 so its destructor closes nothing.
Port::Port(Port&& other) noexcept : fd_(std::exchange(other.fd_, -1)), timeout_(other.timeout_) {}

Port& Port::operator=(Port&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    timeout_ = other.timeout_;
  }
  return *this;
}

Port::~Port() { close(); }

void Port::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

platform::Expected<void, Error> Port::set_dtr(bool level) {
  int bits = TIOCM_DTR;
  if (::ioctl(fd_, level ? TIOCMBIS : TIOCMBIC, &bits) != 0) return last_error();
  return {};
}

platform::Expected<void, Error> Port::wait(short events) {
  pollfd entry{fd_, events, 0};
  for (;;) {
    // poll takes milliseconds; each wait, and each retry after EINTR, starts the full timeout
    // again, so a transfer that keeps making progress may take longer than one timeout.
    const int ready = ::poll(&entry, 1, static_cast<int>(timeout_.count()));
    if (ready > 0) return {};
    if (ready == 0) return platform::unexpected(Error(Error::Kind::TimedOut));
    if (errno != EINTR) return last_error();
  }
}

platform::Expected<void, Error> Port::write_all(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return platform::unexpected(Error::system(EBADF));
  while (!bytes.empty()) {
    // A short write advances the span: 10 bytes with 4 written leaves 6 for the next round.
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    // A write of 0, like EAGAIN, falls through to waiting for POLLOUT.
    if (written < 0 && errno != EAGAIN) return last_error();
    if (auto ready = wait(POLLOUT); !ready) return ready;
  }
  return {};
}

platform::Expected<void, Error> Port::read_exact(std::span<std::uint8_t> buffer) {
  if (fd_ < 0) return platform::unexpected(Error::system(EBADF));
  while (!buffer.empty()) {
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got > 0) {
      buffer = buffer.subspan(static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) {
      // A tty reads 0 both when nothing is there and when the other end hung up; only the
      // wait below tells them apart.
      pollfd entry{fd_, POLLIN, 0};
      // A zero-timeout poll tells a hang-up from an empty buffer; without POLLHUP the loop goes on
      // to the timed wait.
      if (::poll(&entry, 1, 0) > 0 && (entry.revents & POLLHUP) != 0)
        return platform::unexpected(Error(Error::Kind::Closed));
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN) {
      return last_error();
    }
    if (auto ready = wait(POLLIN); !ready) return ready;
  }
  return {};
}

}  // namespace platform::serial_port
