// Fan-out of decoded packets as the program runs it with stdout off: the TCP data server with
// four subscribers and the UDP sender on loopback, fed from one broadcast of the program's
// capacity. Items are packets delivered to each TCP subscriber; the goal is at least 50,000 a
// second with none lost by a subscriber that keeps up. `udp_share` is the part of them the
// UDP target received meanwhile. Arg 1 adds a fifth subscriber that never reads, which
// should cost the others nothing.
//
// `paced_fan_out` sends one packet at a time, about 900 a second, as a few devices do, and
// compares the CPU per packet of the whole fan-out (the sender's thread and the runtime's,
// with the program's worker count, or one per hardware thread with `workers:0`; the
// subscribers' readers are left out) with a plain
// writer thread that makes each packet's JSON once and sends it to every subscriber: the
// floor. The goal is `cpu_ratio` at most 2.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device/packets.hpp"
#include "loopback.hpp"
#include "main/app.hpp"
#include "platform/net/socket_address.hpp"
#include "platform/runtime/broadcast.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/watch.hpp"
#include "standard/tcp_out.hpp"
#include "standard/udp_out.hpp"

namespace {

using bench_support::free_port;
using bench_support::loopback;
using Reader = bench_support::SocketCounter;
using platform::runtime::Runtime;

constexpr std::size_t kCapacity = 1024;  // the program's data broadcast
constexpr std::size_t kWindow = 896;     // packets in flight ahead of the slowest reader
constexpr std::size_t kBurst = 384;      // packets sent back to back
constexpr std::int64_t kPackets = 20000;
constexpr int kSubscribers = 4;

int connect_tcp(int port, int receive_buffer) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    auto address = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::abort();
}

// One frame's worth of ECG: 112 samples.
orvane::device::DataPacket ecg_packet() {
  using namespace orvane::device;
  std::vector<double> timestamps;
  std::vector<double> values;
  for (int i = 0; i < 112; ++i) {
    timestamps.push_back((225 + i) / 500.0);
    values.push_back(std::sin(i * 0.1) * 4.4e-7 * (1000 + i));
  }
  DataPacketBuilder builder(PacketType::Ecg, 1741064767.89, DeviceType::Pellion);
  builder.sample_rate = 499.87;
  builder.timestamps = std::move(timestamps);
  return std::move(builder)
      .add_channel(BioChannel::Ecg, std::move(values))
      .build("F1:E2:D3:C4:B5:A6", "F1:E2:D3:C4:B5:A6", "PE_12");
}

void fan_out(benchmark::State& state) {
  const bool with_stalled = state.range(0) != 0;
  auto rt = Runtime::build({.worker_threads = 4, .blocking_threads = 1});
  if (!rt) std::abort();
  auto [data_tx, data_rx] =
      platform::runtime::broadcast::channel<orvane::device::DataPacket>(kCapacity);
  auto [shutdown_tx, shutdown_rx] = platform::runtime::watch::channel();

  const int tcp_port = free_port(SOCK_STREAM);
  const int udp_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int room = 8 << 20;
  ::setsockopt(udp_fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  auto udp_address = loopback(0);
  ::bind(udp_fd, reinterpret_cast<sockaddr*>(&udp_address), sizeof udp_address);
  socklen_t length = sizeof udp_address;
  ::getsockname(udp_fd, reinterpret_cast<sockaddr*>(&udp_address), &length);

  auto address = [](int port) {
    return *platform::net::parse_socket_address("127.0.0.1:" + std::to_string(port));
  };
  asio::co_spawn(
      rt->executor(),
      orvane::standard::tcp_out_handler(address(tcp_port), data_tx, false, std::move(shutdown_rx)),
      asio::detached);
  asio::co_spawn(rt->executor(),
                 orvane::standard::udp_out_handler(address(ntohs(udp_address.sin_port)),
                                                   std::move(data_rx), false),
                 asio::detached);

  // The UDP target is served beside the subscribers and counted apart: datagrams are lost by
  // design when it falls behind, so it does not pace the sender.
  auto udp_reader = std::make_unique<Reader>(udp_fd, true);
  std::vector<std::unique_ptr<Reader>> keepers;
  // The stalled one never reads: its thread-free socket only fills up.
  const int stalled = with_stalled ? connect_tcp(tcp_port, 4096) : -1;
  for (int n = 0; n < kSubscribers; ++n) {
    keepers.push_back(std::make_unique<Reader>(connect_tcp(tcp_port, 0), false));
  }
  const auto packet = ecg_packet();
  // A subscriber taken on later than another misses the packets before it: its progress
  // counts those as its own.
  std::vector<std::int64_t> missed(keepers.size(), 0);
  auto slowest = [&] {
    std::int64_t least = keepers.front()->count() + missed.front();
    for (std::size_t n = 0; n < keepers.size(); ++n) {
      least = std::min(least, keepers[n]->count() + missed[n]);
    }
    return least;
  };
  // Until the slowest reader has `target` packets; false when it stops getting any (a lost
  // datagram), so that the run ends instead of spinning. It sleeps between looks, so as not
  // to take a core from the workers it measures.
  auto reach = [&](std::int64_t target) {
    auto last = slowest();
    auto moved = std::chrono::steady_clock::now();
    while (last < target) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      const auto now = slowest();
      if (now != last) {
        last = now;
        moved = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - moved > std::chrono::seconds(2)) {
        return false;
      }
    }
    return true;
  };
  // Until every subscriber has been taken on by the server and what went out has arrived.
  std::int64_t sent = 0;
  while (slowest() == 0) {
    (void)data_tx.send(packet);
    ++sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (std::size_t n = 0; n < keepers.size(); ++n) missed[n] = sent - keepers[n]->count();

  std::vector<std::int64_t> before(keepers.size());
  std::int64_t delivered = 0;
  const std::int64_t udp_before = udp_reader->count();
  const std::int64_t sent_before = sent;
  for (auto _ : state) {
    for (std::size_t n = 0; n < keepers.size(); ++n) before[n] = keepers[n]->count();
    const std::int64_t start = sent;
    // Bursts of a window each, as many devices' frames arriving together would come, never
    // more than the ring holds ahead of the slowest reader.
    while (sent - start < kPackets) {
      if (sent - slowest() > static_cast<std::int64_t>(kWindow - kBurst) &&
          !reach(sent - static_cast<std::int64_t>(kWindow - kBurst))) {
        break;
      }
      for (std::size_t n = 0; n < kBurst; ++n, ++sent) (void)data_tx.send(packet);
    }
    if (!reach(sent)) {
      state.SkipWithError("a reader stopped receiving");
      break;
    }
    for (std::size_t n = 0; n < keepers.size(); ++n) delivered += keepers[n]->count() - before[n];
  }
  // Every keeping-up reader got exactly what was sent, so nothing was lost on the way.
  std::int64_t lost = 0;
  for (std::size_t n = 0; n < keepers.size(); ++n) lost += sent - keepers[n]->count() - missed[n];
  state.counters["lost"] = static_cast<double>(lost);
  // The share of the measured packets that reached the UDP target.
  state.counters["udp_share"] = static_cast<double>(udp_reader->count() - udp_before) /
                                static_cast<double>(sent - sent_before);
  state.SetItemsProcessed(delivered / static_cast<std::int64_t>(keepers.size()));

  shutdown_tx.send();
  { auto closing = std::move(data_tx); }
  keepers.clear();
  udp_reader.reset();
  if (stalled >= 0) ::close(stalled);
  rt->shutdown();
}
BENCHMARK(fan_out)->ArgName("stalled")->Arg(0)->Arg(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);

// CPU seconds of this process's threads, but those in `left_out`.
double cpu_seconds_without(const std::set<pid_t>& left_out) {
  double seconds = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    if (left_out.contains(std::stoi(task.path().filename().string()))) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    std::uint64_t run_ns = 0;
    if (schedstat >> run_ns) seconds += static_cast<double>(run_ns) * 1e-9;
  }
  return seconds;
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

constexpr double kPacedRate = 900;
constexpr std::int64_t kPacedPackets = 2700;

// Sends `count` packets through `send`, each on its own deadline at `kPacedRate`.
template <class Send>
void pace(std::int64_t count, Send&& send) {
  const auto period = std::chrono::duration<double>(1.0 / kPacedRate);
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t n = 0; n < count; ++n) {
    std::this_thread::sleep_until(
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * n));
    send();
  }
}

void paced_fan_out(benchmark::State& state) {
  auto rt = Runtime::build({.worker_threads = static_cast<std::size_t>(state.range(0))});
  if (!rt) std::abort();
  auto [data_tx, data_rx] =
      platform::runtime::broadcast::channel<orvane::device::DataPacket>(kCapacity);
  auto [shutdown_tx, shutdown_rx] = platform::runtime::watch::channel();
  const int tcp_port = free_port(SOCK_STREAM);
  asio::co_spawn(rt->executor(),
                 orvane::standard::tcp_out_handler(
                     *platform::net::parse_socket_address("127.0.0.1:" + std::to_string(tcp_port)),
                     data_tx, false, std::move(shutdown_rx)),
                 asio::detached);
  std::vector<std::unique_ptr<Reader>> keepers;
  for (int n = 0; n < kSubscribers; ++n) {
    keepers.push_back(std::make_unique<Reader>(connect_tcp(tcp_port, 0), false));
  }
  auto least = [&] {
    std::int64_t fewest = keepers.front()->count();
    for (const auto& k : keepers) fewest = std::min(fewest, k->count());
    return fewest;
  };
  auto settle = [&](std::int64_t target) {
    for (int n = 0; n < 4000 && least() < target; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  // Until every subscriber has been taken on.
  while (least() == 0) {
    (void)data_tx.send(ecg_packet());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::set<pid_t> readers;
  for (const auto& k : keepers) readers.insert(k->tid());

  // The floor: plain subscribers of a plain writer.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int plain_port = free_port(SOCK_STREAM);
  auto plain_address = loopback(plain_port);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::bind(listener, reinterpret_cast<sockaddr*>(&plain_address), sizeof plain_address);
  ::listen(listener, 16);
  std::vector<std::unique_ptr<Reader>> plain_readers;
  std::vector<int> plain_fds;
  for (int n = 0; n < kSubscribers; ++n) {
    plain_readers.push_back(std::make_unique<Reader>(connect_tcp(plain_port, 0), false));
    plain_fds.push_back(::accept(listener, nullptr, nullptr));
  }
  const auto packet = ecg_packet();

  for (auto _ : state) {
    const std::int64_t before = least();
    const double cpu_start = cpu_seconds_without(readers);
    pace(kPacedPackets, [&] { (void)data_tx.send(packet); });
    settle(before + kPacedPackets);
    const double cpu = cpu_seconds_without(readers) - cpu_start;

    double plain_cpu = 0;
    std::thread writer([&] {
      const double start = thread_cpu_seconds();
      pace(kPacedPackets, [&] {
        std::string line = orvane::device::to_json(packet, platform::json::Layout::Compact);
        line.push_back('\n');
        for (int fd : plain_fds) (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
      });
      plain_cpu = thread_cpu_seconds() - start;
    });
    writer.join();

    const double n = kPacedPackets;
    state.counters["lost"] = static_cast<double>(before + kPacedPackets - least());
    state.counters["cpu_us/packet"] = cpu * 1e6 / n;
    state.counters["plain_cpu_us/packet"] = plain_cpu * 1e6 / n;
    state.counters["cpu_ratio"] = plain_cpu > 0 ? cpu / plain_cpu : 0;
  }

  for (int fd : plain_fds) ::close(fd);
  plain_readers.clear();
  ::close(listener);
  shutdown_tx.send();
  { auto closing = std::move(data_tx); }
  keepers.clear();
  rt->shutdown();
}
// The program's worker count, and (0) one worker per hardware thread, for comparison.
BENCHMARK(paced_fan_out)
    ->ArgName("workers")
    ->Arg(orvane::app::kWorkerThreads)
    ->Arg(0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
