// The whole road of a frame through the orvane binary, paced as a device paces it: the fake
// BlueZ sends ECG frames one at a time on the AcquireNotify socket, at a steady rate, and the
// program decodes them, publishes them and writes their JSON to standard output (a file),
// with the buffer on, as it runs by default; its standard error goes to a file of its own.
// Beside it, in the same run, the floor: one thread of this process doing the same work on
// the same kind of socket (a blocking `recv`, the project's `decode_data`, `build` and
// `to_json`, one `write` per packet), at the same number of frames a second in all.
//
// Paced, not saturated: a reader that finds many frames waiting pays its wake-ups once per
// batch, which hides what one frame costs when frames come one at a time, as they do.
//
// `frame_road` cases: frames a second per device, the number of devices, and the -v count
// (3: a debug record for every frame, which the log writer writes to the standard error
// file).
//
// Counters per run:
//   cpu_us/frame      CPU time of the orvane process (all its threads) per frame, over the
//                     span from the first frame sent to the last packet written
//   vcsw/frame        voluntary context switches of its threads per frame (each is a thread
//                     parking for want of work: the cost of a hand-off)
//   floor_cpu_us/frame, floor_vcsw/frame   the same for the one-thread floor
//   cpu_ratio         cpu_us/frame over floor_cpu_us/frame; the goal is at most 2.5
//   lost              packets missing at the end (must be 0)
//
// With ORVANE_BENCH_BASELINE=/path/to/orvane (an earlier build), each run also runs that
// binary, before or after this one by turns, against the same floor, and reports it beside
// this one: baseline_cpu_us/frame, baseline_vcsw/frame, baseline_cpu_ratio, baseline_lost,
// and old_over_new (the baseline's CPU per frame over this one's: below 1, this one costs
// more). ORVANE_BENCH_BINARY runs another build in place of this one.
//
// The `all_outputs` case runs seven devices at 500 frames a second each with every output on
// (stdout, --tcp-out with four subscribers, --udp-out, the buffer) and counts the packets
// stdout and each subscriber lost (must be 0); UDP datagrams may be lost by design and are
// reported as `udp_share`.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/hardware.hpp"
#include "device/packets.hpp"
#include "loopback.hpp"
#include "platform/dbus/connection.hpp"
#include "platform/dbus/message.hpp"
#include "platform/dbus/properties.hpp"
#include "sim/fake_bluez.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace dbus = platform::dbus;

constexpr double kSeconds = 4.0;  // of paced frames per run

dbus::Bytes ecg_frame() {
  dbus::Bytes frame(orvane::device::kFrameSize, 0);
  for (int i = 0; i < 112; ++i) {
    const auto v = static_cast<std::uint16_t>(1000 + 37 * i);
    frame[3 + 2 * i] = static_cast<std::uint8_t>(v);
    frame[4 + 2 * i] = static_cast<std::uint8_t>(v >> 8);
  }
  return frame;
}

// CPU time and voluntary switches of every thread of a process, summed; threads that
// started since the last look count from zero.
struct Usage {
  double cpu_seconds = 0;
  std::int64_t voluntary = 0;
};

Usage usage_of(pid_t pid) {
  Usage usage;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    std::uint64_t run_ns = 0;
    if (schedstat >> run_ns) usage.cpu_seconds += static_cast<double>(run_ns) * 1e-9;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      constexpr std::string_view key = "voluntary_ctxt_switches:";
      if (line.starts_with(key)) usage.voluntary += std::stoll(line.substr(key.size()));
    }
  }
  return usage;
}

Usage this_thread_usage() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  return {static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9, r.ru_nvcsw};
}

int connect_tcp(int port) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      timeval limit{.tv_sec = 20, .tv_usec = 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      return fd;
    }
    ::close(fd);
    std::this_thread::sleep_for(25ms);
  }
  return -1;
}

// One reply of the command port: it ends where its outermost object closes.
std::string ask(int fd, const std::string& line) {
  (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string text;
  int depth = 0;
  char byte = 0;
  while (::recv(fd, &byte, 1, 0) == 1) {
    text += byte;
    if (byte == '{') ++depth;
    if (byte == '}' && --depth == 0) break;
  }
  return text;
}

// Counts the lines of a file that grows, reading each byte once.
class LineCount {
 public:
  explicit LineCount(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {}
  ~LineCount() {
    if (fd_ >= 0) ::close(fd_);
  }
  LineCount(const LineCount&) = delete;
  LineCount& operator=(const LineCount&) = delete;

  std::int64_t operator()() {
    char chunk[1 << 16];
    ssize_t got = 0;
    while (fd_ >= 0 && (got = ::read(fd_, chunk, sizeof chunk)) > 0)
      lines_ += std::count(chunk, chunk + got, '\n');
    return lines_;
  }

 private:
  int fd_;
  std::int64_t lines_ = 0;
};

// The binary measured: this build, or the one ORVANE_BENCH_BINARY names.
std::string program_binary() {
  const char* binary = std::getenv("ORVANE_BENCH_BINARY");
  return binary ? binary : ORVANE_BINARY;
}

// The binary to compare with, which ORVANE_BENCH_BASELINE names; none when it is not set.
std::optional<std::string> baseline_binary() {
  const char* binary = std::getenv("ORVANE_BENCH_BASELINE");
  if (binary == nullptr || *binary == '\0') return std::nullopt;
  return std::string(binary);
}

// The orvane binary `binary` with its standard output going to the file `out`, its standard
// error to the file `err`, and its commands coming through a command port.
class Program {
 public:
  Program(const std::string& binary, const std::string& home, const std::string& out,
          const std::string& err, std::vector<std::string> options) {
    const int port = bench_support::free_port(SOCK_STREAM);
    std::vector<std::string> argv{binary, "--tcp-in", "127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<std::string> env{"HOME=" + home};
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("HOME=")) env.emplace_back(*e);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int stdout_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A file, not /dev/null: with -v the log writer really writes.
    const int stderr_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null_fd = ::open("/dev/null", O_RDWR);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(null_fd, 0);
      ::dup2(stdout_fd, 1);
      ::dup2(stderr_fd, 2);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(stdout_fd);
    ::close(stderr_fd);
    ::close(null_fd);
    commands_ = connect_tcp(port);
  }
  ~Program() {
    if (commands_ >= 0) {
      (void)::send(commands_, "quit", 4, MSG_NOSIGNAL);
      ::close(commands_);
    }
    for (int n = 0; n < 200; ++n) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool ok() const { return commands_ >= 0; }
  pid_t pid() const { return pid_; }
  std::string ask(const std::string& line) { return ::ask(commands_, line); }

 private:
  pid_t pid_ = -1;
  int commands_ = -1;
};

// Waits until `count()` reaches `target` or stops moving for two seconds; the last count.
template <class Count>
std::int64_t wait_for(Count count, std::int64_t target) {
  auto last = count();
  auto moved = std::chrono::steady_clock::now();
  while (last < target && std::chrono::steady_clock::now() - moved < 2s) {
    std::this_thread::sleep_for(10ms);
    const auto now = count();
    if (now != last) moved = std::chrono::steady_clock::now();
    last = now;
  }
  return last;
}

struct Devices {
  explicit Devices(sim::BluezEnvironment& env, int n) {
    for (int i = 0; i < n; ++i) {
      const std::string name = "pe_" + std::to_string(1700 + i);
      const std::string address =
          "AA:00:00:00:17:" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      auto path =
          env.fake().add_device("hci0", address,
                                {{"Name", dbus::Value(name)},
                                 {"Known", dbus::Value(true)},
                                 // No status reports: every line counted is a frame's.
                                 {"StatusIntervalMs", dbus::Value(std::uint32_t{3600000})}});
      if (!path) return;
      names.push_back(name);
      paths.push_back(*path);
    }
  }
  std::vector<std::string> names;
  std::vector<std::string> paths;
};

// The floor: this process connects the device itself, takes TX's AcquireNotify socket and
// handles every frame on one thread.
std::optional<Usage> floor_run(sim::BluezEnvironment& env, const std::string& device,
                               std::uint32_t frames, double rate, const std::string& out) {
  auto bus = dbus::Connection::open(dbus::Bus::at(env.address()));
  if (!bus) return std::nullopt;
  auto call = [&](const std::string& path, const char* interface, const char* member,
                  std::vector<dbus::Value> arguments) -> std::optional<dbus::Message> {
    auto message = dbus::Message::method_call("org.bluez", path, interface, member);
    if (!message) return std::nullopt;
    for (const auto& a : arguments)
      if (!message->append(a)) return std::nullopt;
    auto reply = (*bus)->call_blocking(std::move(*message), 10s);
    if (!reply) return std::nullopt;
    return std::move(*reply);
  };
  if (!call(device, "org.bluez.Device1", "Connect", {})) return std::nullopt;
  std::string tx;
  for (int attempt = 0; attempt < 200 && tx.empty(); ++attempt) {
    std::this_thread::sleep_for(25ms);
    auto reply = call("/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", {});
    if (!reply) continue;
    auto arguments = reply->arguments();
    if (!arguments || arguments->empty()) continue;
    auto objects = dbus::to_managed_objects(arguments->front());
    if (!objects) continue;
    for (const auto& [path, interfaces] : *objects) {
      auto it = interfaces.find("org.bluez.GattCharacteristic1");
      if (!path.starts_with(device) || it == interfaces.end()) continue;
      const auto* uuid = dbus::find_string(it->second, "UUID");
      if (uuid && *uuid == sim::nus_tx_uuid) tx = path;
    }
  }
  if (tx.empty()) return std::nullopt;
  auto acquired =
      call(tx, "org.bluez.GattCharacteristic1", "AcquireNotify", {dbus::Value::property_map({})});
  if (!acquired) return std::nullopt;
  auto arguments = acquired->arguments();
  if (!arguments || arguments->empty() || !arguments->front().get_if<dbus::UnixFd>())
    return std::nullopt;
  const int socket = arguments->front().get_if<dbus::UnixFd>()->duplicate();
  const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  Usage used;
  std::thread reader([&] {
    orvane::device::HardwareDevice model(orvane::device::DeviceType::Pellion);
    std::vector<std::uint8_t> buffer(1024);
    std::string line;
    const Usage start = this_thread_usage();
    for (std::uint32_t n = 0; n < frames; ++n) {
      const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), 0);
      if (got <= 0) break;
      for (auto& builder : model.decode_data({buffer.data(), static_cast<std::size_t>(got)})) {
        line = orvane::device::to_json(
            std::move(builder).build("pe_floor", "AA:00:00:00:17:FF", "pe_floor"),
            platform::json::Layout::Compact);
        line.push_back('\n');
        (void)!::write(file, line.data(), line.size());
      }
    }
    const Usage end = this_thread_usage();
    used = {end.cpu_seconds - start.cpu_seconds, end.voluntary - start.voluntary};
  });
  (void)env.fake().pace_frames(device, ecg_frame(), frames, rate);
  reader.join();
  ::close(file);
  ::close(socket);
  (void)call(device, "org.bluez.Device1", "Disconnect", {});
  return used;
}

// What one program's run cost per frame.
struct Measured {
  double cpu_us = 0;  // per frame
  double vcsw = 0;    // per frame
  std::int64_t lost = 0;
};

// Runs `binary` with `options`, connects the first `count` devices, paces `frames` frames on
// each at `rate` a second (each device by a thread of its own) and measures the program from
// the first frame sent until every frame's line is on its standard output, or until that
// stops growing. None when the program did not connect every device.
std::optional<Measured> run_program(const std::string& binary, sim::BluezEnvironment& env,
                                    const Devices& devices, std::size_t count, std::uint32_t frames,
                                    double rate, const std::vector<std::string>& options,
                                    const std::filesystem::path& dir) {
  const std::string out = dir / "stdout.jsonl";
  Program program(binary, dir.string(), out, dir / "stderr.log", options);
  bool connected = program.ok();
  for (std::size_t i = 0; i < count && connected; ++i) {
    connected =
        program.ask("connect " + devices.names[i]).find("\"connected\":true") != std::string::npos;
  }
  if (!connected) return std::nullopt;
  // The greeting's answers settle before the count starts.
  std::this_thread::sleep_for(500ms);
  LineCount lines(out);
  const std::int64_t before = lines();
  const Usage start = usage_of(program.pid());
  std::vector<std::thread> pacers;
  for (std::size_t i = 0; i < count; ++i) {
    pacers.emplace_back(
        [&, i] { (void)env.fake().pace_frames(devices.paths[i], ecg_frame(), frames, rate); });
  }
  for (auto& pacer : pacers) pacer.join();
  const std::int64_t total = static_cast<std::int64_t>(frames) * static_cast<std::int64_t>(count);
  const std::int64_t got = wait_for([&] { return lines() - before; }, total);
  const Usage end = usage_of(program.pid());
  const auto n = static_cast<double>(total);
  return Measured{(end.cpu_seconds - start.cpu_seconds) * 1e6 / n,
                  static_cast<double>(end.voluntary - start.voluntary) / n,
                  std::max<std::int64_t>(0, total - got)};
}

// Args: frames a second per device, devices, -v count.
void frame_road(benchmark::State& state) {
  const auto rate = static_cast<double>(state.range(0));
  const auto count = static_cast<std::size_t>(state.range(1));
  const auto verbose = static_cast<std::size_t>(state.range(2));
  const auto frames = static_cast<std::uint32_t>(rate * kSeconds);
  std::vector<std::string> options;
  if (verbose > 0) options.push_back("-" + std::string(verbose, 'v'));
  sim::BluezEnvironment env;
  if (!env.ok()) {
    state.SkipWithError(env.error().c_str());
    return;
  }
  // The last one is the floor's.
  Devices devices(env, static_cast<int>(count) + 1);
  const auto dir =
      std::filesystem::temp_directory_path() / ("frame_road." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto baseline = baseline_binary();
  // Which binary goes first alternates from run to run, so neither always runs on a machine
  // the other has just warmed or loaded.
  static bool baseline_first = false;
  for (auto _ : state) {
    // The floor takes every frame on one socket: as many frames a second as all the devices.
    auto floor = floor_run(env, devices.paths.back(), frames * static_cast<std::uint32_t>(count),
                           rate * static_cast<double>(count), dir / "floor.jsonl");
    if (!floor) {
      state.SkipWithError("floor: could not take the notify socket");
      break;
    }
    const double floor_cpu = floor->cpu_seconds * 1e6 / (frames * static_cast<double>(count));
    std::optional<Measured> current;
    std::optional<Measured> earlier;
    const auto run_current = [&] {
      current = run_program(program_binary(), env, devices, count, frames, rate, options, dir);
    };
    const auto run_baseline = [&] {
      if (baseline)
        earlier = run_program(*baseline, env, devices, count, frames, rate, options, dir);
    };
    if (baseline_first) {
      run_baseline();
      run_current();
    } else {
      run_current();
      run_baseline();
    }
    baseline_first = !baseline_first;
    if (!current || (baseline && !earlier)) {
      state.SkipWithError("orvane did not connect every device");
      break;
    }
    state.counters["cpu_us/frame"] = current->cpu_us;
    state.counters["vcsw/frame"] = current->vcsw;
    state.counters["floor_cpu_us/frame"] = floor_cpu;
    state.counters["floor_vcsw/frame"] =
        static_cast<double>(floor->voluntary) / (frames * static_cast<double>(count));
    state.counters["cpu_ratio"] = floor_cpu > 0 ? current->cpu_us / floor_cpu : 0;
    state.counters["lost"] = static_cast<double>(current->lost);
    if (earlier) {
      state.counters["baseline_cpu_us/frame"] = earlier->cpu_us;
      state.counters["baseline_vcsw/frame"] = earlier->vcsw;
      state.counters["baseline_cpu_ratio"] = floor_cpu > 0 ? earlier->cpu_us / floor_cpu : 0;
      state.counters["baseline_lost"] = static_cast<double>(earlier->lost);
      state.counters["old_over_new"] = current->cpu_us > 0 ? earlier->cpu_us / current->cpu_us : 0;
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(frame_road)
    ->ArgNames({"frames_per_s", "devices", "v"})
    ->Args({100, 1, 0})
    ->Args({500, 1, 0})
    ->Args({2000, 1, 0})
    ->Args({100, 7, 0})
    ->Args({500, 1, 3})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void all_outputs(benchmark::State& state) {
  constexpr int kDevices = 7;
  constexpr int kSubscribers = 4;
  constexpr double kRate = 500;
  const auto frames = static_cast<std::uint32_t>(kRate * kSeconds);
  sim::BluezEnvironment env;
  if (!env.ok()) {
    state.SkipWithError(env.error().c_str());
    return;
  }
  Devices devices(env, kDevices);
  const auto dir =
      std::filesystem::temp_directory_path() / ("frame_road." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (auto _ : state) {
    const int tcp_port = bench_support::free_port(SOCK_STREAM);
    const int udp_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int room = 8 << 20;
    ::setsockopt(udp_fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_in udp_address{};
    udp_address.sin_family = AF_INET;
    udp_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(udp_fd, reinterpret_cast<sockaddr*>(&udp_address), sizeof udp_address);
    socklen_t length = sizeof udp_address;
    ::getsockname(udp_fd, reinterpret_cast<sockaddr*>(&udp_address), &length);
    bench_support::SocketCounter udp(udp_fd, true);

    const std::string out = dir / "stdout.jsonl";
    Program program(program_binary(), dir.string(), out, dir / "stderr.log",
                    {"--tcp-out", "127.0.0.1:" + std::to_string(tcp_port), "--udp-out",
                     "127.0.0.1:" + std::to_string(ntohs(udp_address.sin_port))});
    std::vector<std::unique_ptr<bench_support::SocketCounter>> subscribers;
    for (int i = 0; i < kSubscribers; ++i)
      subscribers.push_back(
          std::make_unique<bench_support::SocketCounter>(connect_tcp(tcp_port), false));
    bool connected = program.ok();
    for (const auto& name : devices.names)
      connected = connected &&
                  program.ask("connect " + name).find("\"connected\":true") != std::string::npos;
    if (!connected) {
      state.SkipWithError("orvane did not connect every device");
      break;
    }
    std::this_thread::sleep_for(500ms);
    LineCount lines(out);
    const std::int64_t before = lines();
    std::vector<std::int64_t> subscribers_before;
    for (const auto& s : subscribers) subscribers_before.push_back(s->count());
    const std::int64_t udp_before = udp.count();
    const Usage start = usage_of(program.pid());
    std::vector<std::thread> pacers;
    for (const auto& path : devices.paths)
      pacers.emplace_back(
          [&, path] { (void)env.fake().pace_frames(path, ecg_frame(), frames, kRate); });
    for (auto& pacer : pacers) pacer.join();
    const std::int64_t total = static_cast<std::int64_t>(frames) * kDevices;
    // A stream may carry a few more lines than frames (late answers to a connection's
    // greeting); none may carry fewer.
    auto missing = [total](std::int64_t got) { return std::max<std::int64_t>(0, total - got); };
    std::int64_t lost = missing(wait_for([&] { return lines() - before; }, total));
    for (std::size_t i = 0; i < subscribers.size(); ++i) {
      lost +=
          missing(wait_for([&] { return subscribers[i]->count() - subscribers_before[i]; }, total));
    }
    const Usage end = usage_of(program.pid());
    state.counters["cpu_us/frame"] = (end.cpu_seconds - start.cpu_seconds) * 1e6 / total;
    state.counters["vcsw/frame"] = static_cast<double>(end.voluntary - start.voluntary) / total;
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["udp_share"] =
        static_cast<double>(udp.count() - udp_before) / static_cast<double>(total);
    subscribers.clear();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(all_outputs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
