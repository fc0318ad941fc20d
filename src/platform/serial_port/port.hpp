// A serial port opened for exclusive, raw, byte-exact I/O with a bounded wait.
//
// `Port::open` sets the line to the given speed, 8 data bits, no parity, 1 stop bit, no
// flow control, with no input or output processing, and takes an exclusive `flock` on the
// device without waiting (the lock, unlike TIOCEXCL, also holds against root). Reads and
// writes block the calling thread, each underlying read or write waiting at most the
// port's time-out; run them off any event loop. The port is closed, and its lock released,
// when the object goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "platform/result/expected.hpp"

namespace platform::serial_port {

struct Settings {
  std::uint32_t baud = 115200;
  std::chrono::milliseconds timeout{1000};
};

class Error {
 public:
  enum class Kind {
    System,    // the system refused: `code` says why
    Locked,    // another opener holds the port's exclusive lock
    TimedOut,  // nothing moved within the time-out
    Closed,    // the other end went away (end of file on read)
  };

  Error(Kind kind, std::error_code code = {}) : kind_(kind), code_(code) {}  // NOLINT
  static Error system(int errno_value) {
    return {Kind::System, std::error_code(errno_value, std::system_category())};
  }

  Kind kind() const { return kind_; }
  const std::error_code& code() const { return code_; }
  // "No such file or directory (os error 2)", "Operation timed out", ...
  std::string message() const;

  bool operator==(const Error&) const = default;

 private:
  Kind kind_ = Kind::System;
  std::error_code code_;
};

class Port {
 public:
  // Opens `path` and sets the line up as described above.
  static platform::Expected<Port, Error> open(const std::string& path, Settings settings);

  Port(Port&& other) noexcept;
  Port& operator=(Port&& other) noexcept;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port();

  // Raises or lowers the DTR line; fails on a device without modem lines (a pseudo-terminal).
  platform::Expected<void, Error> set_dtr(bool level);

  // Writes every byte, waiting at most the time-out each time the device takes none.
  platform::Expected<void, Error> write_all(std::span<const std::uint8_t> bytes);
  // Fills `buffer` completely; each underlying read waits at most the time-out.
  platform::Expected<void, Error> read_exact(std::span<std::uint8_t> buffer);

  // Closes now; harmless when already closed.
  void close();
  bool is_open() const { return fd_ >= 0; }

 private:
  Port(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}
  // Waits for `events` on the port; TimedOut when the time-out passes first.
  platform::Expected<void, Error> wait(short events);

  int fd_ = -1;
  std::chrono::milliseconds timeout_;
};

}  // namespace platform::serial_port
