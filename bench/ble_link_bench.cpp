// Notifications per second through the BLE link, from the fake BlueZ on a private bus to
// `BleDevice::read`, none lost. A device sends up to ~800 frames a second, so the link
// should carry several devices' worth with room to spare.
//
// Two rates per run: "link_frames/s" counts from the start of the injection to the last
// frame read (what a session sees); "fake_frames/s" is the fake's own sending rate (the
// time its InjectFrames call took), the ceiling the link is measured against. A second run
// reads frames that were all sent before the first read, so it measures the hand-over by
// `read` alone. A run fails (SkipWithError) if a frame is lost, changed or out of order.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "sim/fake_bluez.hpp"
#include "transport/ble.hpp"

// g++ 12: see "Inlined coroutine lambdas" in docs/conventions.md.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

using namespace orvane::transport;
using Clock = std::chrono::steady_clock;

std::vector<Bytes> numbered_frames(std::uint32_t count) {
  std::vector<Bytes> frames;
  for (std::uint32_t n = 0; n < count; ++n) {
    Bytes frame(227, static_cast<std::uint8_t>(n));
    for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    frames.push_back(std::move(frame));
  }
  return frames;
}

// Reads `expected.size()` frames; the number that arrived intact and in order.
asio::awaitable<std::size_t> read_all(BleDevice& link, const std::vector<Bytes>& expected) {
  std::size_t good = 0;
  for (const auto& frame : expected) {
    auto read = co_await link.read();
    if (!read || *read != frame) break;
    ++good;
  }
  co_return good;
}

// A fake BlueZ with one device, a runtime, and a link connected to the device.
struct Bench {
  sim::BluezEnvironment env;
  std::string path;
  std::optional<platform::runtime::Runtime> runtime;
  std::optional<BleManagerCell> cell;
  std::optional<BleDevice> link;
  std::string error;

  Bench() {
    if (!env.ok()) {
      error = env.error();
      return;
    }
    auto added = env.fake().add_device(
        "hci0", "AA:00:00:00:B0:01",
        {{"Name", platform::dbus::Value("pe_b001")}, {"Known", platform::dbus::Value(true)}});
    if (!added) {
      error = added.error();
      return;
    }
    path = *added;
    auto built = platform::runtime::Runtime::build();
    if (!built) {
      error = "no runtime";
      return;
    }
    runtime.emplace(std::move(*built));
    cell.emplace(platform::bluez::Options{});
    link = runtime->block_on(connect(*cell));
    if (!link) error = "cannot connect";
  }
  ~Bench() {
    if (link) runtime->block_on(link->disconnect());
  }

  static asio::awaitable<std::optional<BleDevice>> connect(BleManagerCell& cell) {
    auto manager = co_await cell.get();
    if (!manager) co_return std::nullopt;
    BleDevice device(*manager, make_registry());
    auto connected = co_await device.connect(std::string("pe_b001"));
    if (!connected) co_return std::nullopt;
    co_return std::move(device);
  }
};

void BM_BleLinkNotifications(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  Bench bench;
  if (!bench.error.empty()) return state.SkipWithError(bench.error.c_str());
  const auto frames = numbered_frames(count);
  double link_seconds = 0;
  double fake_seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto injected = std::async(std::launch::async, [&] {
      auto done = bench.env.fake().inject_frames(bench.path, frames);
      return std::make_pair(done.has_value(), Clock::now());
    });
    const std::size_t good = bench.runtime->block_on(read_all(*bench.link, frames));
    const auto end = Clock::now();
    const auto [sent, sent_at] = injected.get();
    if (!sent || good != frames.size()) {
      state.SkipWithError("frames lost, changed or out of order");
      break;
    }
    const double seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(seconds);
    link_seconds += seconds;
    fake_seconds += std::chrono::duration<double>(sent_at - start).count();
  }
  const double total = static_cast<double>(count) * static_cast<double>(state.iterations());
  if (link_seconds > 0) state.counters["link_frames/s"] = total / link_seconds;
  if (fake_seconds > 0) state.counters["fake_frames/s"] = total / fake_seconds;
}
BENCHMARK(BM_BleLinkNotifications)
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_BleLinkQueuedNotifications(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  Bench bench;
  if (!bench.error.empty()) return state.SkipWithError(bench.error.c_str());
  const auto frames = numbered_frames(count);
  double seconds = 0;
  for (auto _ : state) {
    if (!bench.env.fake().inject_frames(bench.path, frames)) {
      state.SkipWithError("injection failed");
      break;
    }
    const auto start = Clock::now();
    const std::size_t good = bench.runtime->block_on(read_all(*bench.link, frames));
    const double taken = std::chrono::duration<double>(Clock::now() - start).count();
    if (good != frames.size()) {
      state.SkipWithError("frames lost, changed or out of order");
      break;
    }
    state.SetIterationTime(taken);
    seconds += taken;
  }
  if (seconds > 0)
    state.counters["read_frames/s"] =
        static_cast<double>(count) * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_BleLinkQueuedNotifications)
    ->Arg(20000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
