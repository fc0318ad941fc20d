#include "platform/net/socket_address.hpp"

#include <gtest/gtest.h>

namespace platform::net {
namespace {

TEST(ParseSocketAddress, AcceptsIpv4AndBracketedIpv6WithAPort) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1:8080"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"10.0.0.1:007", "10.0.0.1:7"},
      {"[::1]:9000", "[::1]:9000"},
      {"[::]:1", "[::]:1"},
      {"[2001:db8::ff00:42:8329]:443", "[2001:db8::ff00:42:8329]:443"},
      {"[::ffff:192.0.2.1]:80", "[::ffff:192.0.2.1]:80"},
      {"[fe80::1%2]:80", "[fe80::1%2]:80"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_socket_address(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->to_string(), c.shown);
  }
  const auto v4 = parse_socket_address("192.168.1.20:5000");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->tcp(), asio::ip::tcp::endpoint(asio::ip::make_address("192.168.1.20"), 5000));
  EXPECT_EQ(v4->udp().port(), 5000);
}

TEST(ParseSocketAddress, RefusesEverythingElseWithOneText) {
  const char* const cases[] = {
      "",
      "nonsense",
      "1.2.3.4",        // no port
      "1.2.3.4:",       // empty port
      "1.2.3.4:65536",  // port out of range
      "1.2.3.4:+80",    // signs are not digits
      "1.2.3.4:8 ",     // blanks are not ignored
      " 1.2.3.4:8",     //
      "1.2.3:80",       // three parts
      "1.2.3.256:80",   // part out of range
      "01.2.3.4:80",    // leading zero
      "localhost:80",   // no names
      "::1:80",         // IPv6 needs brackets
      "[::1]",          // no port
      "[1.2.3.4]:80",   // IPv4 in brackets
      "[::1%eth0]:80",  // scope by name
      "[::1%]:80",      // empty scope
      "[::g]:80",       //
      "1.2.3.4:80:81",  //
  };
  for (const char* text : cases) {
    const auto parsed = parse_socket_address(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "invalid socket address syntax");
  }
}

}  // namespace
}  // namespace platform::net
