// The standard data outputs on loopback sockets and pipes, driven through a real runtime.
#include "main/outputs.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/runtime/watch.hpp"
#include "standard/stdout_out.hpp"
#include "standard/tcp_out.hpp"
#include "standard/udp_out.hpp"
#include "support/case_name.hpp"
#include "support/runtime.hpp"

namespace orvane::standard {
namespace {

using device::DataPacket;
using platform::net::SocketAddress;
using Clock = std::chrono::steady_clock;
using Result = platform::Expected<void, std::string>;

DataPacket packet(int index, std::size_t samples = 16) {
  DataPacket p;
  p.device = device::DeviceType::Pellion;
  p.id = p.name = "PE_0001";
  p.packet_type = device::PacketType::Ecg;
  p.received_at = 1700000000.0 + index;
  p.sample_rate = 500.0;
  for (std::size_t i = 0; i < samples; ++i) p.timestamps.push_back(index + i / 500.0);
  p.data[device::BioChannel::Ecg] = std::vector<double>(samples, index * 1e-3);
  return p;
}

// Polls `done` every few milliseconds for at most ten seconds.
template <class F>
bool eventually(F done) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool logged(const platform::log::Capture& log, const std::string& text) {
  for (const auto& m : log.messages("orvane::standard")) {
    if (m == text) return true;
  }
  return false;
}

bool logged_starting(const platform::log::Capture& log, const std::string& start) {
  for (const auto& m : log.messages("orvane::standard")) {
    if (m.starts_with(start)) return true;
  }
  return false;
}

// A blocking loopback client socket whose reads give up after two seconds.
class Client {
 public:
  Client(int type, const sockaddr_storage& address, socklen_t length)
      : fd_(::socket(address.ss_family, type, 0)) {
    const timeval timeout{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (type == SOCK_STREAM) {
      connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    } else {
      connected_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    }
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  static Client tcp(std::uint16_t port) {
    auto [address, length] = v4(port);
    return Client(SOCK_STREAM, address, length);
  }
  bool connected() const { return connected_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes with a reset rather than the ordinary close.
  void reset() {
    const linger at_once{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
    close();
  }
  // Sends `text` whole; false when the connection takes it not.
  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // The port the client is bound to (for a TCP client, the one the server sees it come from).
  std::uint16_t port() const {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(a).sin_port
                                        : reinterpret_cast<sockaddr_in6&>(a).sin6_port);
  }

  // The next line without its "\n", or nothing on a timeout or the end of the stream.
  std::optional<std::string> line() {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::optional<std::string> datagram() {
    std::string data(70000, '\0');
    const ssize_t n = ::recv(fd_, data.data(), data.size(), 0);
    if (n < 0) return std::nullopt;
    data.resize(static_cast<std::size_t>(n));
    return data;
  }

  static std::pair<sockaddr_storage, socklen_t> v4(std::uint16_t port) {
    sockaddr_storage s{};
    auto& a = reinterpret_cast<sockaddr_in&>(s);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return {s, sizeof a};
  }
  static std::pair<sockaddr_storage, socklen_t> v6(std::uint16_t port) {
    sockaddr_storage s{};
    auto& a = reinterpret_cast<sockaddr_in6&>(s);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    return {s, sizeof a};
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

// A port on loopback that nothing listens on right now.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  auto [address, length] = Client::v4(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  sockaddr_in bound{};
  socklen_t n = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &n);
  ::close(fd);
  return ntohs(bound.sin_port);
}

SocketAddress loopback(std::uint16_t port) {
  return *platform::net::parse_socket_address("127.0.0.1:" + std::to_string(port));
}

class Outputs : public ::testing::Test {
 protected:
  // Starts `task` and keeps the handle of its result.
  void start(asio::awaitable<Result> task) {
    handles_.push_back(platform::runtime::spawn(runtime_.executor(), std::move(task)));
  }
  Result join(std::size_t i) {
    auto joined = runtime_.block_on(handles_[i].join());
    EXPECT_TRUE(joined) << "task " << i << " ended without a result";
    return joined ? *joined : Result();
  }
  // Starts the stdout output writing into a new pipe (`fds`: read end, write end), `out` on its
  // write end, recording its failure in `failure`, and waits until it receives.
  void start_stdout_on_a_pipe(int (&fds)[2], std::FILE*& out,
                              std::shared_ptr<StdoutFailure> failure = nullptr) {
    ASSERT_EQ(::pipe(fds), 0);
    out = ::fdopen(fds[1], "w");
    start(stdout_handler(data_rx_->resubscribe(), false, std::nullopt, runtime_.blocking_executor(),
                         out, nullptr, std::move(failure)));
    ASSERT_TRUE(eventually([&] { return data_tx_->receiver_count() == 2; }));
  }
  // Waits for the TCP data server to have taken on `n` subscribers.
  bool subscribers(std::size_t n) {
    return eventually([&] {
      std::size_t connected = 0;
      for (const auto& m : log_.messages("orvane::standard")) {
        if (m.starts_with("TCP output subscriber connected: ")) ++connected;
      }
      return connected == n;
    });
  }

  platform::log::Capture log_;
  platform::runtime::Runtime runtime_ = test_support::make_runtime();
  std::optional<app::DataSender> data_tx_;
  std::optional<app::DataReceiver> data_rx_;
  std::vector<platform::runtime::JoinHandle<Result>> handles_;

  void SetUp() override {
    auto [tx, rx] = platform::runtime::broadcast::channel<DataPacket>(1024);
    data_tx_.emplace(std::move(tx));
    data_rx_.emplace(std::move(rx));
  }
};

TEST_F(Outputs, TcpSubscribersGetEveryLaterPacketAndOutliveTheServer) {
  const std::uint16_t port = free_port();
  auto [shutdown_tx, shutdown_rx] = platform::runtime::watch::channel();
  start(tcp_out_handler(loopback(port), *data_tx_, false, std::move(shutdown_rx)));
  ASSERT_TRUE(eventually(
      [&] { return logged(log_, "TCP output listening on 127.0.0.1:" + std::to_string(port)); }));

  Client early = Client::tcp(port);
  ASSERT_TRUE(early.connected());
  ASSERT_TRUE(subscribers(1));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(data_tx_->send(packet(i)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(early.line(), device::to_json(packet(i)));

  Client late = Client::tcp(port);
  ASSERT_TRUE(subscribers(2));
  ASSERT_TRUE(data_tx_->send(packet(3)));
  EXPECT_EQ(early.line(), device::to_json(packet(3)));
  EXPECT_EQ(late.line(), device::to_json(packet(3))) << "a late subscriber sees only later packets";

  { auto signal = std::move(shutdown_tx); }
  EXPECT_TRUE(join(0));
  EXPECT_TRUE(logged(log_, "TCP output shutting down"));
  Client refused = Client::tcp(port);
  EXPECT_FALSE(refused.connected()) << "no new subscriber after the shutdown";

  ASSERT_TRUE(data_tx_->send(packet(4)));
  EXPECT_EQ(early.line(), device::to_json(packet(4)));
  EXPECT_EQ(late.line(), device::to_json(packet(4)));
  data_tx_.reset();  // the broadcast closes: the subscribers end and close their streams
  EXPECT_EQ(early.line(), std::nullopt);
  EXPECT_EQ(late.line(), std::nullopt);
  EXPECT_TRUE(
      eventually([&] { return logged_starting(log_, "TCP output subscriber 127.0.0.1:"); }));
}

TEST_F(Outputs, AStalledSubscriberLagsAloneAndAGoneOneIsLetGo) {
  const std::uint16_t port = free_port();
  auto [shutdown_tx, shutdown_rx] = platform::runtime::watch::channel();
  start(tcp_out_handler(loopback(port), *data_tx_, false, std::move(shutdown_rx)));
  ASSERT_TRUE(eventually([&] { return logged_starting(log_, "TCP output listening"); }));
  Client reader = Client::tcp(port);
  Client stalled = Client::tcp(port);  // never reads
  Client gone = Client::tcp(port);
  const std::string gone_peer = "127.0.0.1:" + std::to_string(gone.port());
  ASSERT_TRUE(subscribers(3));
  gone.close();

  // Far more than the socket buffers and the broadcast hold, paced by the reader so that
  // only the stalled subscriber falls behind.
  constexpr int kPackets = 8192;
  for (int i = 0; i < kPackets; ++i) {
    ASSERT_TRUE(data_tx_->send(packet(i, 112)));
    ASSERT_EQ(reader.line(), device::to_json(packet(i, 112))) << "packet " << i;
  }
  // Its write stays stuck until it reads again; only then does its receiver tell the loss.
  for (int i = 0; i < kPackets && !logged_starting(log_, "TCP output subscriber lagged, dropped ");
       ++i) {
    if (!stalled.line()) break;
  }
  EXPECT_TRUE(logged_starting(log_, "TCP output subscriber lagged, dropped "));
  // The one that closed has simply left, whether the server read its close or a write met it
  // first: the ordinary close, and no warning.
  EXPECT_TRUE(eventually(
      [&] { return logged(log_, "TCP output subscriber " + gone_peer + " disconnected"); }));
  for (const auto& m : log_.messages("orvane::standard"))
    EXPECT_EQ(m.find("disconnected: "), std::string::npos) << m;
}

// Waits at most ten seconds for `events` on `fd`; a hang-up or an error always counts.
bool wait_for(int fd, short events) {
  pollfd watched{fd, events, 0};
  return ::poll(&watched, 1, 10000) == 1;
}

struct GoneCase {
  const char* name;
  bool closes;          // closes its side first, or resets its connection without a close
  std::string outcome;  // "ok", or the error the subscriber's end is told with
};

class SubscriberGone : public ::testing::TestWithParam<GoneCase> {};

// A subscriber that had closed its connection was told as a failed write ("Broken pipe") when
// a write met the reset that its close had brought before the end of its stream was read.
// The reset has come before the subscriber's task starts (after a close, a byte written since
// brought it), and on one thread the writer's turn comes before the read's outcome is taken,
// as it can on any worker.
TEST_P(SubscriberGone, EndsAsThePeerWentWhenAWriteMeetsItFirst) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  Client client = Client::tcp(acceptor.local_endpoint().port());
  ASSERT_TRUE(client.connected());
  asio::ip::tcp::socket stream = acceptor.accept();
  const int fd = stream.native_handle();
  if (GetParam().closes) {
    client.close();
    ASSERT_TRUE(wait_for(fd, POLLRDHUP));
    ASSERT_EQ(::send(fd, "x", 1, MSG_NOSIGNAL), 1);
  } else {
    client.reset();
  }
  ASSERT_TRUE(wait_for(fd, 0));  // the reset has come

  auto [lines_tx, lines] = platform::runtime::broadcast::channel<Line>(4);
  ASSERT_TRUE(lines_tx.send(std::make_shared<const Document>(Document{0, "{}\n"})));
  std::optional<Result> ended;
  asio::co_spawn(io, stream_to_subscriber(stream, lines, 0, nullptr),
                 [&](std::exception_ptr, Result result) { ended = std::move(result); });
  io.run_for(std::chrono::seconds(10));
  ASSERT_TRUE(ended) << "the subscriber's task did not end";
  EXPECT_EQ(*ended ? std::string("ok") : ended->error(), GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(Cases, SubscriberGone,
                         ::testing::Values(GoneCase{"closed", true, "ok"},
                                           GoneCase{"reset", false, "Connection reset by peer"}),
                         test_support::CaseName());

// Holds every worker of `runtime` until the returned latch counts down, so that the test can
// publish faster than the outputs read.
std::shared_ptr<std::latch> hold_workers(platform::runtime::Runtime& runtime, std::size_t workers) {
  auto release = std::make_shared<std::latch>(1);
  for (std::size_t n = 0; n < workers; ++n) {
    asio::post(runtime.executor(), [release] { release->wait(); });
  }
  return release;
}

TEST_F(Outputs, PacketsTheServerDropsBeforeAnySubscriberAreNoOnesLoss) {
  const std::uint16_t port = free_port();
  auto [shutdown_tx, shutdown_rx] = platform::runtime::watch::channel();
  start(tcp_out_handler(loopback(port), *data_tx_, false, std::move(shutdown_rx)));
  ASSERT_TRUE(eventually([&] { return logged_starting(log_, "TCP output listening"); }));

  // Twice what the broadcast holds, with no one connected and the server held up.
  auto release = hold_workers(runtime_, 4);
  for (int i = 0; i < 2048; ++i) ASSERT_TRUE(data_tx_->send(packet(i)));
  release->count_down();
  Client reader = Client::tcp(port);
  ASSERT_TRUE(subscribers(1));
  ASSERT_TRUE(data_tx_->send(packet(5000)));
  ASSERT_EQ(reader.line(), device::to_json(packet(5000)));
  EXPECT_FALSE(logged_starting(log_, "TCP output subscriber lagged, dropped "));

  // The same with a subscriber: the loss is told.
  release = hold_workers(runtime_, 4);
  for (int i = 0; i < 2048; ++i) ASSERT_TRUE(data_tx_->send(packet(i)));
  release->count_down();
  ASSERT_TRUE(data_tx_->send(packet(6000)));
  std::optional<std::string> line;
  while ((line = reader.line()) && *line != device::to_json(packet(6000))) {
  }
  EXPECT_TRUE(line);
  EXPECT_TRUE(logged_starting(log_, "TCP output subscriber lagged, dropped "));
}

TEST_F(Outputs, ASubscriberThatSendsBytesStillGetsEveryPacket) {
  const std::uint16_t port = free_port();
  auto [shutdown_tx, shutdown_rx] = platform::runtime::watch::channel();
  start(tcp_out_handler(loopback(port), *data_tx_, false, std::move(shutdown_rx)));
  ASSERT_TRUE(eventually([&] { return logged_starting(log_, "TCP output listening"); }));
  Client talker = Client::tcp(port);
  ASSERT_TRUE(talker.connected());
  ASSERT_TRUE(subscribers(1));
  ASSERT_TRUE(talker.send(std::string(32 * 1024, 'x') + "quit\n"));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(data_tx_->send(packet(i)));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(talker.line(), device::to_json(packet(i))) << i;
  EXPECT_FALSE(logged_starting(log_, "TCP output subscriber lagged"));
}

TEST_F(Outputs, ATakenTcpPortEndsTheServerWithTheCauseLogged) {
  const std::uint16_t port = free_port();
  auto [shutdown_tx, shutdown_rx] = platform::runtime::watch::channel();
  start(tcp_out_handler(loopback(port), *data_tx_, false, shutdown_rx));
  ASSERT_TRUE(eventually([&] { return logged_starting(log_, "TCP output listening"); }));
  start(tcp_out_handler(loopback(port), *data_tx_, false, shutdown_rx));
  const Result second = join(1);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Address already in use");
  EXPECT_TRUE(logged(log_, "TCP output cannot listen on 127.0.0.1:" + std::to_string(port) +
                               ": Address already in use"));
}

struct UdpCase {
  const char* name;
  bool v6;
};

class UdpOutput : public Outputs, public ::testing::WithParamInterface<UdpCase> {};

// An IPv6 target had every datagram refused: the sending socket was always IPv4.
TEST_P(UdpOutput, SendsEachPacketAsOneDatagramAndSkipsOneTooLarge) {
  auto [address, length] = GetParam().v6 ? Client::v6(0) : Client::v4(0);
  Client target(SOCK_DGRAM, address, length);
  ASSERT_TRUE(target.connected());
  const std::string text = GetParam().v6 ? "[::1]:" : "127.0.0.1:";
  start(udp_out_handler(*platform::net::parse_socket_address(text + std::to_string(target.port())),
                        data_rx_->resubscribe(), true));
  ASSERT_TRUE(eventually([&] { return data_tx_->receiver_count() == 2; }));

  ASSERT_TRUE(data_tx_->send(packet(0)));
  ASSERT_TRUE(data_tx_->send(packet(1, 8000)));  // larger than a datagram can carry
  ASSERT_TRUE(data_tx_->send(packet(2)));
  EXPECT_EQ(target.datagram(), device::to_json(packet(0), platform::json::Layout::Pretty));
  EXPECT_EQ(target.datagram(), device::to_json(packet(2), platform::json::Layout::Pretty));
  data_tx_.reset();
  EXPECT_TRUE(join(0));
  EXPECT_TRUE(logged(log_, "UDP output send failed: Message too long"));
  EXPECT_TRUE(logged(log_, "Channel closed, exiting."));
}

TEST_F(Outputs, AUdpTargetThatListensNowhereCostsNothingButItsDatagrams) {
  const std::uint16_t nowhere = free_port();
  start(udp_out_handler(loopback(nowhere), data_rx_->resubscribe(), false));
  ASSERT_TRUE(eventually([&] { return data_tx_->receiver_count() == 2; }));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(data_tx_->send(packet(i)));
  data_tx_.reset();
  EXPECT_TRUE(join(0));
  EXPECT_TRUE(logged(log_, "Channel closed, exiting."));
  EXPECT_FALSE(logged_starting(log_, "UDP output lagged"));
}

INSTANTIATE_TEST_SUITE_P(Families, UdpOutput,
                         ::testing::Values(UdpCase{"Ipv4", false}, UdpCase{"Ipv6", true}),
                         test_support::CaseName());

TEST_F(Outputs, StdoutWritesOneLinePerPacketAndEndsWhenItsPipeCloses) {
  int fds[2];
  std::FILE* out = nullptr;
  auto failure = std::make_shared<StdoutFailure>();
  ASSERT_NO_FATAL_FAILURE(start_stdout_on_a_pipe(fds, out, failure));
  ASSERT_TRUE(data_tx_->send(packet(0)));
  ASSERT_TRUE(data_tx_->send(packet(1)));
  const std::string expected =
      device::to_json(packet(0)) + "\n" + device::to_json(packet(1)) + "\n";
  std::string got(expected.size(), '\0');
  std::size_t have = 0;
  while (have < got.size()) {
    const ssize_t n = ::read(fds[0], got.data() + have, got.size() - have);
    ASSERT_GT(n, 0);
    have += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(got, expected);

  std::signal(SIGPIPE, SIG_IGN);  // as the program does
  ::close(fds[0]);                // the reader goes away, as with `orvane | head -c 10`
  ASSERT_TRUE(data_tx_->send(packet(2)));
  EXPECT_TRUE(join(0));
  EXPECT_TRUE(logged(log_, "stdout write failed: Broken pipe"));
  // The reader went away: nothing is lost that anyone would read, and the run may succeed.
  EXPECT_FALSE(failure->failed());
  for (const auto& record : log_.records()) {
    EXPECT_EQ(record.level, platform::log::Level::Warn) << record.message;
  }
  std::fclose(out);
}

// A write to standard output that failed on a full disk was warned of only at -v, and nothing
// kept the run from ending in success.
TEST_F(Outputs, StdoutOnAFullDiskSaysSoOnceAtErrorLevelAndRecordsTheFailure) {
  std::FILE* out = std::fopen("/dev/full", "w");
  ASSERT_NE(out, nullptr);
  auto failure = std::make_shared<StdoutFailure>();
  start(stdout_handler(data_rx_->resubscribe(), false, std::nullopt, runtime_.blocking_executor(),
                       out, nullptr, failure));
  ASSERT_TRUE(eventually([&] { return data_tx_->receiver_count() == 2; }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(data_tx_->send(packet(i)));
  EXPECT_TRUE(join(0));
  EXPECT_TRUE(failure->failed());
  // The prompt's replies meet the same failure: it is not said again.
  EXPECT_TRUE(failure->record(std::make_error_code(std::errc::no_space_on_device), "orvane"));
  std::vector<std::string> said;
  for (const auto& record : log_.records()) {
    if (record.message.starts_with("stdout write failed")) {
      EXPECT_EQ(record.level, platform::log::Level::Error);
      EXPECT_EQ(record.target, "orvane::standard");
      said.push_back(record.message);
    }
  }
  EXPECT_EQ(said, std::vector<std::string>{"stdout write failed: No space left on device (os "
                                           "error 28); nothing more goes to standard output"});
  std::fclose(out);
}

// A standard output whose reader had stopped told nothing of the packets it lost until the
// reader came back: its task waits on the write and receives nothing meanwhile.
TEST_F(Outputs, StdoutWaitingOnAStoppedReaderTellsItsLossMeanwhile) {
  int fds[2];
  std::FILE* out = nullptr;
  ASSERT_NO_FATAL_FAILURE(start_stdout_on_a_pipe(fds, out));
  // Packets until the pipe is full and then the broadcast ring has gone round past the writer.
  int sent = 0;
  for (; sent < 20000 && !logged_starting(log_, "stdout output lagged, dropped "); ++sent) {
    ASSERT_TRUE(data_tx_->send(packet(sent)));
    if (sent % 512 == 511) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(eventually([&] { return logged_starting(log_, "stdout output lagged, dropped "); }))
      << "nothing told while the reader is stopped";
  std::signal(SIGPIPE, SIG_IGN);  // as the program does
  ::close(fds[0]);
  EXPECT_TRUE(join(0));
  std::fclose(out);
}

// A regular file's documents wait for company before they are written; a flood within that
// wait, more packets than the data broadcast holds, must still be taken before the ring goes
// round, as a link that stalled hands its frames over at once.
TEST_F(Outputs, StdoutToAFileTakesAFloodBeforeTheRingGoesRound) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  start(stdout_handler(data_rx_->resubscribe(), false, std::nullopt, runtime_.blocking_executor(),
                       out));
  ASSERT_TRUE(eventually([&] { return data_tx_->receiver_count() == 2; }));
  // Twelve packets a millisecond: about 1200 within one wait, more than the ring's 1024.
  constexpr int kPackets = 4800;
  runtime_.block_on([](app::DataSender tx) -> asio::awaitable<void> {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int i = 0; i < kPackets; ++i) {
      (void)tx.send(packet(i));
      if (i % 12 == 11) {
        pause.expires_after(std::chrono::milliseconds(1));
        co_await pause.async_wait(asio::use_awaitable);
      }
    }
  }(std::move(*data_tx_)));
  data_tx_.reset();  // the last sender: the output drains what is left and ends
  EXPECT_TRUE(join(0));
  EXPECT_FALSE(logged_starting(log_, "stdout output lagged, dropped "));
  std::rewind(out);
  std::string line;
  int lines = 0;
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    if (line != device::to_json(packet(lines))) {
      ADD_FAILURE() << "line " << lines << " is not packet " << lines << "'s document";
      break;
    }
    ++lines;
    line.clear();
  }
  EXPECT_EQ(lines, kPackets);
  std::fclose(out);
}

struct SetupCase {
  const char* name;
  bool tcp;
  bool udp;
  bool no_stdout;
  std::size_t handles;
};

class SetupOutputs : public Outputs, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(SetupOutputs, StartsTheOutputsAskedFor) {
  const SetupCase& c = GetParam();
  repl::BridgeCli cli;
  cli.no_stdout_data = c.no_stdout;
  app::AddressPlan addresses;
  if (c.tcp) addresses.tcp_out = loopback(0);
  if (c.udp) addresses.udp_out = loopback(free_port());
  auto channels = app::AppChannels::create();
  auto [shutdown_tx, shutdown_rx] = platform::runtime::watch::channel();
  auto handles = app::setup_output_handlers(cli, addresses, false, channels, std::nullopt,
                                            std::move(shutdown_rx), runtime_.executor(),
                                            runtime_.blocking_executor());
  ASSERT_TRUE(handles);
  EXPECT_EQ(handles->size(), c.handles);
  bool found = false;
  for (const auto& m : log_.messages("orvane")) {
    found |= m == "Output handlers setup complete with " + std::to_string(c.handles) + " handles";
  }
  EXPECT_TRUE(found);
  // Every output ends once the signal is gone and the broadcast has closed.
  { auto ending = std::move(channels); }
  { auto signal = std::move(shutdown_tx); }
  for (auto& handle : *handles) EXPECT_TRUE(runtime_.block_on(handle.join()));
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupOutputs,
                         ::testing::Values(SetupCase{"None", false, false, true, 0},
                                           SetupCase{"StdoutOnly", false, false, false, 1},
                                           SetupCase{"TcpUdpAndStdout", true, true, false, 3}),
                         test_support::CaseName());

}  // namespace
}  // namespace orvane::standard
