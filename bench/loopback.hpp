// Loopback helpers the network benchmarks share: a free port, and a reader that counts what
// one socket receives on a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace bench_support {

inline sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A loopback port of `type` (SOCK_STREAM, SOCK_DGRAM) nobody uses right now.
inline int free_port(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  auto address = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Counts what one socket receives, on a thread of its own, until the socket ends: newlines of
// a TCP stream, or datagrams. Owns the socket.
class SocketCounter {
 public:
  SocketCounter(int fd, bool datagrams) : fd_(fd) {
    thread_ = std::thread([this, datagrams] {
      tid_.store(static_cast<pid_t>(::syscall(SYS_gettid)));
      std::vector<char> chunk(1 << 16);
      while (true) {
        const ssize_t got = ::recv(fd_, chunk.data(), chunk.size(), 0);
        if (got <= 0) break;
        const auto n = datagrams ? 1 : std::count(chunk.data(), chunk.data() + got, '\n');
        count_.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed);
      }
    });
  }
  ~SocketCounter() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  SocketCounter(const SocketCounter&) = delete;
  SocketCounter& operator=(const SocketCounter&) = delete;

  std::int64_t count() const { return count_.load(std::memory_order_relaxed); }
  // The counting thread's id, once it has started.
  pid_t tid() const { return tid_.load(); }

 private:
  int fd_;
  std::atomic<pid_t> tid_{0};
  std::atomic<std::int64_t> count_{0};
  std::thread thread_;
};

}  // namespace bench_support
