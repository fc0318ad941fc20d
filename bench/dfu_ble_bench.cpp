// A whole firmware update over BLE (`run_dfu`, resumed, against the fake BlueZ's bootloader
// on a private bus), next to the fake's own limit: bare 240-byte packet writes through the
// same DFU link, with no protocol around them.
//
// Counters per run:
//   bytes/s   image bytes per second of wall time: for the update, from the start of
//             `run_dfu` to its success (search, link set-up, init packet and every object
//             with its CRC check); for the limit, from the first write to the last.
// A run fails (SkipWithError) if the update fails or a write is refused.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "dfu/ble_link.hpp"
#include "dfu/handler.hpp"
#include "platform/runtime/runtime.hpp"
#include "sim/fake_bluez.hpp"

// g++ 12: see "Inlined coroutine lambdas" in docs/conventions.md.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

using Clock = std::chrono::steady_clock;
using platform::dbus::Value;

constexpr std::size_t kImageSize = 64 * 1024 + 1000;

orvane::dfu::DfuPackage package() {
  orvane::dfu::DfuPackage out;
  out.init_packet.assign(141, 0x5A);
  out.firmware.resize(kImageSize);
  for (std::size_t i = 0; i < out.firmware.size(); ++i)
    out.firmware[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  return out;
}

struct Bench {
  sim::BluezEnvironment env;
  std::optional<platform::runtime::Runtime> runtime;
  std::optional<orvane::transport::BleCentral> central;
  int bootloaders = 0;
  std::string error;

  Bench() {
    if (!env.ok()) {
      error = env.error();
      return;
    }
    auto built = platform::runtime::Runtime::build();
    if (!built) {
      error = "no runtime";
      return;
    }
    runtime.emplace(std::move(*built));
    central.emplace();
  }
  ~Bench() { central.reset(); }

  // A fresh bootloader (each leaves after its update); its name.
  std::optional<std::string> add_bootloader() {
    const std::string name = fmt::format("DfuTarg{:03}", ++bootloaders);
    auto added = env.fake().add_device(
        "hci0", fmt::format("AA:00:00:00:D0:{:02X}", bootloaders),
        {{"Name", Value(name)}, {"Bootloader", Value(true)}, {"Known", Value(true)}});
    if (!added) return std::nullopt;
    return name;
  }
};

void BM_DfuUpdate(benchmark::State& state) {
  Bench bench;
  if (!bench.error.empty()) return state.SkipWithError(bench.error.c_str());
  double wall = 0;
  for (auto _ : state) {
    const auto name = bench.add_bootloader();
    if (!name) return state.SkipWithError("cannot add a bootloader");
    const auto start = Clock::now();
    const auto updated = bench.runtime->block_on(
        orvane::dfu::run_dfu(*bench.central, package(), *name, true, false));
    const double taken = std::chrono::duration<double>(Clock::now() - start).count();
    if (!updated) return state.SkipWithError(updated.error().c_str());
    state.SetIterationTime(taken);
    wall += taken;
  }
  if (wall > 0)
    state.counters["bytes/s"] = static_cast<double>(kImageSize * state.iterations()) / wall;
}
BENCHMARK(BM_DfuUpdate)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

asio::awaitable<std::optional<std::string>> open_and_write(orvane::transport::BleCentral& central,
                                                           std::string name, double& taken) {
  auto getting = central.manager();
  auto manager = co_await std::move(getting);
  if (!manager) co_return "no manager";
  std::optional<orvane::transport::Peripheral> found;
  {
    auto locking = (*manager)->lock();
    auto locked = co_await std::move(locking);
    auto searching = locked->get_peripheral(name);
    auto search = co_await std::move(searching);
    if (!search) co_return "no bootloader";
    found = *search;
  }
  auto opening = orvane::dfu::BleDfuTransport::create(*found);
  auto link = co_await std::move(opening);
  if (!link) co_return link.error();
  orvane::dfu::Bytes chunk(241, 0xA5);
  chunk[0] = 0x08;
  const auto start = Clock::now();
  for (std::size_t sent = 0; sent < kImageSize; sent += 240) {
    auto writing = (*link)->write(chunk);
    auto written = co_await std::move(writing);
    if (!written) co_return written.error();
  }
  taken = std::chrono::duration<double>(Clock::now() - start).count();
  co_return std::nullopt;
}

void BM_FakePacketLimit(benchmark::State& state) {
  Bench bench;
  if (!bench.error.empty()) return state.SkipWithError(bench.error.c_str());
  const auto name = bench.add_bootloader();
  if (!name) return state.SkipWithError("cannot add a bootloader");
  double wall = 0;
  for (auto _ : state) {
    double taken = 0;
    const auto failed = bench.runtime->block_on(open_and_write(*bench.central, *name, taken));
    if (failed) return state.SkipWithError(failed->c_str());
    state.SetIterationTime(taken);
    wall += taken;
  }
  if (wall > 0)
    state.counters["bytes/s"] = static_cast<double>(kImageSize * state.iterations()) / wall;
}
BENCHMARK(BM_FakePacketLimit)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
