/*
 * Exercises listen() on loopback IPv4 and IPv6. A real client connects to the bound endpoint, and
 * the options of the accepted socket are read back with getsockopt. Binds that must fail are
 * checked for the system's own error text. Port 0 lets the kernel pick a free port, so runs do not
 * collide.
 */
#include "platform/net/listen.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <string>

namespace platform::net {
namespace {

// Reads one int-valued socket option and returns -1 when getsockopt itself fails.
int option(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, level, name, &value, &length) != 0) return -1;
  return value;
}

// The parse result is dereferenced without a check, so this helper only takes texts that are known
// to parse.
SocketAddress address(const std::string& text) { return *parse_socket_address(text); }

// Peers that vanished without a word held their connections for ever: nothing probed them.
TEST(Listen, EveryAcceptedConnectionIsWatchedByKeepAlive) {
  asio::io_context context;
  auto listener = listen(context.get_executor(), address("127.0.0.1:0"));
  ASSERT_TRUE(listener) << listener.error();
  // SO_REUSEADDR on the listener lets the port be bound again while old connections still sit in
  // TIME_WAIT.
  EXPECT_EQ(option(listener->native_handle(), SOL_SOCKET, SO_REUSEADDR), 1);

  asio::ip::tcp::socket client(context);
  client.connect(listener->local_endpoint());
  // connect completes against the kernel's backlog before accept runs, so this blocking accept
  // returns at once on a single thread.
  asio::ip::tcp::socket accepted = listener->accept();
  const int fd = accepted.native_handle();
  EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  // Linux counts TCP_KEEPIDLE and TCP_KEEPINTVL in seconds, so the counts of kKeepAlive's
  // durations must be seconds for these to match.
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPIDLE), kKeepAlive.idle.count());
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPINTVL), kKeepAlive.interval.count());
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPCNT), kKeepAlive.probes);
}

TEST(Listen, ListensOnIpv6Too) {
  asio::io_context context;
  auto listener = listen(context.get_executor(), address("[::1]:0"));
  ASSERT_TRUE(listener) << listener.error();
  asio::ip::tcp::socket client(context);
  client.connect(listener->local_endpoint());
  EXPECT_EQ(option(listener->accept().native_handle(), SOL_SOCKET, SO_KEEPALIVE), 1);
}

TEST(Listen, AnAddressThatCannotListenFailsAtOnceWithTheSystemsReason) {
  asio::io_context context;
  auto holder = listen(context.get_executor(), address("127.0.0.1:0"));
  ASSERT_TRUE(holder) << holder.error();
  // holder keeps this port bound through the whole loop, which is what makes the first case report
  // "in use".
  const auto port = std::to_string(holder->local_endpoint().port());
  struct Case {
    std::string at;
    std::string error;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, "Address already in use"},
      // TEST-NET-1: an address of no interface of this machine.
      {"192.0.2.1:0", "Cannot assign requested address"},
  };
  // Each failure must come straight back from listen as an error text, not later from accept.
  for (const auto& c : cases) {
    auto listener = listen(context.get_executor(), address(c.at));
    ASSERT_FALSE(listener) << c.at;
    EXPECT_EQ(listener.error(), c.error) << c.at;
  }
}

}  // namespace
}  // namespace platform::net
