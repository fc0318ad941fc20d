// Notifications through the BLE link, from the fake BlueZ on a private bus to
// `BleDevice::read`, none lost, by each way BlueZ may deliver them: the socket of
// AcquireNotify (one datagram per notification) or, where AcquireNotify is refused, the
// Value changes StartNotify brings (one D-Bus message per notification).
//
// Counters per run:
//   cpu_us/frame   CPU time of this process (every thread: the bus thread, the runtime's
//                  workers) from the start of the sending to the last frame read, per frame;
//                  the fake and the bus daemon are other processes and do not count. The
//                  goal is at most 5 us on the AcquireNotify path.
//   frames/s       frames read per second of wall time over the same span.
// The fake makes the frames itself (numbered copies of one frame), so building them costs
// this process nothing. A run fails (SkipWithError) if a frame is lost, changed or out of
// order.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "main/app.hpp"
#include "platform/runtime/runtime.hpp"
#include "sim/fake_bluez.hpp"
#include "transport/ble_device.hpp"

// g++ 12: see "Inlined coroutine lambdas" in docs/conventions.md.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

using namespace orvane::transport;
using Clock = std::chrono::steady_clock;

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Bytes pattern_frame() {
  Bytes frame(227);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
  return frame;
}

// Reads `count` frames: the number that arrived intact and in order.
asio::awaitable<std::uint32_t> read_all(BleDevice& link, Bytes pattern, std::uint32_t count) {
  std::uint32_t good = 0;
  for (; good < count; ++good) {
    auto read = co_await link.read();
    if (!read || read->size() != pattern.size()) break;
    for (int i = 0; i < 4; ++i) pattern[1 + i] = static_cast<std::uint8_t>(good >> (8 * i));
    if (*read != pattern) break;
  }
  co_return good;
}

// A fake BlueZ with one device, a runtime, and a link connected to the device.
struct Bench {
  sim::BluezEnvironment env;
  std::string path;
  std::optional<platform::runtime::Runtime> runtime;
  std::optional<BleCentral> central;
  std::optional<BleDevice> link;
  std::string error;

  explicit Bench(bool refuse_acquire) {
    if (!env.ok()) {
      error = env.error();
      return;
    }
    platform::dbus::PropertyMap options{{"Name", platform::dbus::Value("pe_b001")},
                                        {"Known", platform::dbus::Value(true)}};
    if (refuse_acquire)
      options.emplace("Faults", platform::dbus::Value::strings({"acquire_notify_refused"}));
    auto added = env.fake().add_device("hci0", "AA:00:00:00:B0:01", options);
    if (!added) {
      error = added.error();
      return;
    }
    path = *added;
    auto built = platform::runtime::Runtime::build({.worker_threads = orvane::app::kWorkerThreads});
    if (!built) {
      error = "no runtime";
      return;
    }
    runtime.emplace(std::move(*built));
    central.emplace();
    link = runtime->block_on(connect(*central));
    if (!link) error = "cannot connect";
  }
  ~Bench() {
    if (link) runtime->block_on(link->disconnect());
    link.reset();
    central.reset();  // before the runtime
  }

  static asio::awaitable<std::optional<BleDevice>> connect(BleCentral& central) {
    auto device = co_await BleDevice::create(central);
    if (!device) co_return std::nullopt;
    auto connected = co_await device->connect(std::string("pe_b001"));
    if (!connected) co_return std::nullopt;
    co_return std::move(*device);
  }
};

void BM_BleLinkNotifications(benchmark::State& state) {
  const bool start_notify = state.range(0) != 0;
  const auto count = static_cast<std::uint32_t>(state.range(1));
  state.SetLabel(start_notify ? "StartNotify" : "AcquireNotify");
  Bench bench(start_notify);
  if (!bench.error.empty()) return state.SkipWithError(bench.error.c_str());
  const Bytes pattern = pattern_frame();
  double wall = 0;
  double cpu = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpu_start = process_cpu_seconds();
    auto injected = std::async(std::launch::async, [&] {
      return bench.env.fake().inject_numbered(bench.path, pattern, count).has_value();
    });
    const std::uint32_t good = bench.runtime->block_on(read_all(*bench.link, pattern, count));
    const double taken = std::chrono::duration<double>(Clock::now() - start).count();
    cpu += process_cpu_seconds() - cpu_start;
    if (!injected.get() || good != count) {
      state.SkipWithError("frames lost, changed or out of order");
      break;
    }
    state.SetIterationTime(taken);
    wall += taken;
  }
  const double total = static_cast<double>(count) * static_cast<double>(state.iterations());
  if (wall > 0) state.counters["frames/s"] = total / wall;
  if (total > 0) state.counters["cpu_us/frame"] = cpu * 1e6 / total;
}
BENCHMARK(BM_BleLinkNotifications)
    ->ArgNames({"start_notify", "frames"})
    ->Args({0, 20000})
    ->Args({1, 20000})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
