// The TCP command port of the orvane binary, driven over loopback as a program drives it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/case_name.hpp"
#include "support/command_port.hpp"
#include "support/run_process.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using test_support::closed_by_peer;
using test_support::free_port;
using test_support::receive;
using test_support::send_text;
using test_support::try_connect;

constexpr std::string_view kEmptyList = R"({"buffer_list":{"acquisitions":[]}})";
constexpr std::string_view kClearedNone =
    R"j({"buffer_clear":{"message":"Cleared all acquisitions (0)"}})j";

class CommandPort : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = free_port();
    runner_ = std::thread([this] {
      run_ = test_support::run_process(
          ORVANE_BINARY, {"-vv", "--tcp-in", "127.0.0.1:" + std::to_string(port_)},
          {.env = {"HOME=" + home_.path().string()}, .timeout = timeout_});
    });
  }
  void TearDown() override {
    if (runner_.joinable()) runner_.join();
    for (int fd : open_) ::close(fd);
  }

  // A client, once the port listens (bounded wait).
  int client(int receive_buffer = 0) {
    for (int attempt = 0; attempt < 400; ++attempt) {
      if (const int fd = try_connect(port_, receive_buffer); fd >= 0) {
        open_.push_back(fd);
        return fd;
      }
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "the command port never listened";
    return -1;
  }
  // Waits for the program's end.
  const test_support::ProcessRun& finished() {
    runner_.join();
    EXPECT_FALSE(run_.timed_out) << "orvane did not end by itself";
    return run_;
  }

  std::chrono::milliseconds timeout_ = 20000ms;  // the program is killed after this long
  int port_ = 0;
  test_support::ScratchDir home_;
  std::thread runner_;
  test_support::ProcessRun run_;
  std::vector<int> open_;
};

TEST_F(CommandPort, RepliesFollowEachOtherWithNoDelimiterAndQuitEndsTheProgram) {
  const int fd = client();
  ASSERT_GE(fd, 0);
  // A help request and an empty piece get nothing; the line end is cut.
  send_text(fd, "buffer list; ;help;buffer clear --all\r\n\0"sv);
  const std::string expected = std::string(kEmptyList) + std::string(kClearedNone);
  EXPECT_EQ(receive(fd, expected.size()), expected);
  send_text(fd, "buffer list;quit;buffer clear --all");
  EXPECT_EQ(receive(fd, kEmptyList.size()), kEmptyList);
  EXPECT_TRUE(closed_by_peer(fd));

  const auto& run = finished();
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("TCP input listening on 127.0.0.1:" + std::to_string(port_)),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("TCP input client connected: 127.0.0.1:"), std::string::npos);
  EXPECT_EQ(try_connect(port_), -1) << "the port still accepts after quit";
}

TEST_F(CommandPort, ASecondClientIsServedAfterTheFirstHasGone) {
  const int first = client();
  const int second = client();  // waits in the backlog
  ASSERT_GE(second, 0);
  send_text(second, "buffer clear --all");
  send_text(first, "buffer list");
  EXPECT_EQ(receive(first, kEmptyList.size()), kEmptyList);
  ::shutdown(first, SHUT_WR);
  EXPECT_TRUE(closed_by_peer(first));
  EXPECT_EQ(receive(second, kClearedNone.size()), kClearedNone);
  send_text(second, "q");
  EXPECT_TRUE(closed_by_peer(second));
  EXPECT_EQ(finished().status, 0);
}

TEST_F(CommandPort, AClientThatNeverReadsItsRepliesHoldsOnlyItsOwnTurn) {
  const int greedy = client();
  const int next = client();  // waits in the backlog
  ASSERT_GE(next, 0);
  // Commands until the port stops taking them: its replies pile up unread, so the program
  // stops reading this client rather than buffering without bound.
  std::string burst;
  for (int i = 0; i < 64; ++i) burst += "buffer list;";
  std::size_t sent = 0;
  for (int i = 0; i < 20000; ++i) {
    const ssize_t n = ::send(greedy, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) break;
    sent += static_cast<std::size_t>(n);
  }
  EXPECT_LT(sent, burst.size() * 20000) << "the port kept reading a client that reads nothing";
  // The stuck client goes away unread; the next one is served as usual.
  ::shutdown(greedy, SHUT_RDWR);
  send_text(next, "buffer clear --all");
  EXPECT_EQ(receive(next, kClearedNone.size()), kClearedNone);
  send_text(next, "q");
  EXPECT_TRUE(closed_by_peer(next));
  EXPECT_EQ(finished().status, 0);
}

// A character split by the network made both reads invalid UTF-8, so the command after it
// in the second read was dropped with a warning.
TEST_F(CommandPort, InvalidUtf8IsDroppedButACharacterSplitAcrossReadsIsKept) {
  const int fd = client();
  ASSERT_GE(fd, 0);
  send_text(fd, "buffer list\xff");
  // Paced so that each write arrives as a read of its own.
  std::this_thread::sleep_for(200ms);
  send_text(fd, "buffer list --handle caf\xc3");
  std::this_thread::sleep_for(200ms);
  // "\xc3\xa9" joined again: the piece "é" does not parse, the command after it is served.
  send_text(fd, "\xa9;buffer list");
  const std::string expected =
      R"({"error":{"message":"no device matching 'caf'"}})" + std::string(kEmptyList);
  EXPECT_EQ(receive(fd, expected.size()), expected);
  send_text(fd, "quit");
  EXPECT_TRUE(closed_by_peer(fd));
  const auto& run = finished();
  EXPECT_EQ(run.status, 0);
  const std::string warning = "TCP input received invalid UTF-8 from 127.0.0.1:";
  const auto first = run.err.find(warning);
  EXPECT_NE(first, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(warning, first + 1), std::string::npos) << run.err;
}

TEST_F(CommandPort, ABusyPortIsReportedAsAnError) {
  const int fd = client();  // the program under test holds the port
  ASSERT_GE(fd, 0);
  const auto second =
      test_support::run_process(ORVANE_BINARY, {"--tcp-in", "127.0.0.1:" + std::to_string(port_)},
                                {.env = {"HOME=" + home_.path().string()},
                                 .input = "",
                                 .hold_input_open = false,
                                 .timeout = 1000ms});
  // It has no other input and runs until stopped; what matters is what it said.
  EXPECT_NE(second.err.find("TCP input cannot listen on 127.0.0.1:" + std::to_string(port_)),
            std::string::npos)
      << second.err;
  send_text(fd, "quit");
  EXPECT_EQ(finished().status, 0);
}

class ADeafClient : public CommandPort {
 protected:
  ADeafClient() { timeout_ = 100000ms; }
};

// A client that sent commands and never read a reply held the port for ever: the program
// waited on the write of a reply.
TEST_F(ADeafClient, LosesItsTurnWhenAReplyStaysUntakenForTenSeconds) {
  // A small receive window keeps the replies it takes to fill the connection few, so that
  // even a sanitizer build soon has one that stands untaken.
  const int deaf = client(4096);
  const int next = client();  // waits in the backlog
  ASSERT_GE(next, 0);
  // Commands until the port stops taking them; the connection stays open, unread. Each read
  // of 512 bytes is one command whose reply repeats its long handle.
  const std::string prefix = "buffer list --handle ";
  std::string command = prefix + std::string(511 - prefix.size(), 'h') + ";";
  ASSERT_EQ(command.size(), 512u);
  for (int i = 0; i < 20000; ++i) {
    if (::send(deaf, command.data(), command.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
  }
  // Served once a reply to the deaf client has stood untaken for ten seconds; before that the
  // program answers the commands it had already read from it, which a sanitizer build does
  // slowly: the bound is generous.
  const timeval limit{.tv_sec = 80, .tv_usec = 0};
  ::setsockopt(next, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  send_text(next, "buffer clear --all");
  EXPECT_EQ(receive(next, kClearedNone.size()), kClearedNone);
  send_text(next, "q");
  EXPECT_TRUE(closed_by_peer(next));
  EXPECT_EQ(finished().status, 0);
}

struct BusyPortCase {
  const char* name;
  const char* option;
  const char* text;  // what the error names
};

class ABusyPort : public ::testing::TestWithParam<BusyPortCase> {};

// A command or data port that could not listen left a program that logged the error and
// then idled for ever, reading no command from anywhere.
TEST_P(ABusyPort, EndsTheProgramAtOnceWithTheSystemsReason) {
  const BusyPortCase& c = GetParam();
  // The port is held by a listener of the test's own.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string at = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  test_support::ScratchDir home;
  // Standard input stays open, so a program that does not end is seen to hang.
  const auto run = test_support::run_process(ORVANE_BINARY, {c.option, at, "--no-stdout-data"},
                                             {.env = {"HOME=" + home.path().string()},
                                              .input = "",
                                              .hold_input_open = true,
                                              .timeout = 10000ms});
  ::close(holder);
  EXPECT_FALSE(run.timed_out) << "the program did not end";
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(std::string("Error: ") + c.text + " cannot listen on " + at +
                         ": Address already in use"),
            std::string::npos)
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(Ports, ABusyPort,
                         ::testing::Values(BusyPortCase{"CommandPort", "--tcp-in", "TCP input"},
                                           BusyPortCase{"DataPort", "--tcp-out", "TCP output"}),
                         test_support::CaseName());

}  // namespace
