/*
 * Checks plan_addresses, which parses the CLI's TCP-in, TCP-out and UDP-out texts into socket
 * addresses, reads TCP-in only in interactive mode, and fails on any bad address it reads.
 */
#include "main/addresses.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/case_name.hpp"

namespace orvane::app {
namespace {

using Text = std::optional<std::string>;

// Only for literals that parse; the result is taken without a check.
platform::net::SocketAddress address(const char* text) {
  return platform::net::parse_socket_address(text).value();
}

struct Case {
  const char* name;
  Text tcp_in;
  Text tcp_out;
  Text udp_out;
  bool interactive;
  std::optional<AddressPlan> plan;  // none: "invalid socket address syntax"
};

class PlanAddresses : public ::testing::TestWithParam<Case> {};

TEST_P(PlanAddresses, ParsesWhatTheModeReads) {
  const Case& c = GetParam();
  repl::BridgeCli cli;
  cli.tcp_in = c.tcp_in;
  cli.tcp_out = c.tcp_out;
  cli.udp_out = c.udp_out;
  const auto plan = plan_addresses(cli, c.interactive);
  if (c.plan) {
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(*plan, *c.plan);
  } else {
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), "invalid socket address syntax");
  }
}

// Absent texts leave their addresses unset. A host name and an address without a port both fail as
// bad syntax, and "bogus" fails only where TCP-in is read.
INSTANTIATE_TEST_SUITE_P(
    Addresses, PlanAddresses,
    ::testing::Values(
        Case{"NoneGiven", {}, {}, {}, true, AddressPlan{}},
        Case{"AllThreeInInteractiveMode", "127.0.0.1:7000", "[::1]:7001", "10.0.0.2:7002", true,
             AddressPlan{address("127.0.0.1:7000"), address("[::1]:7001"),
                         address("10.0.0.2:7002")}},
        Case{"TcpInIsNotReadOutsideInteractiveMode",
             "bogus",
             "127.0.0.1:7001",
             {},
             false,
             AddressPlan{{}, address("127.0.0.1:7001"), {}}},
        Case{"ABadTcpInFailsInInteractiveMode", "bogus", {}, {}, true, std::nullopt},
        Case{"ABadTcpOutFailsInEveryMode", {}, "localhost:7001", {}, false, std::nullopt},
        Case{"ABadUdpOutFailsInEveryMode", {}, {}, "127.0.0.1", false, std::nullopt}),
    test_support::CaseName());

}  // namespace
}  // namespace orvane::app
