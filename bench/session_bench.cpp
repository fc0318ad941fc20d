// Frames per second that one device session decodes and publishes, from a link held in
// memory to a receiver of the data broadcast, none lost; and the CPU time of the whole
// process per frame (link hand-over, select, decode, finish, broadcast, the receiver).
//
// A full adapter carries about 1,000 frames a second; at 20 us of CPU per frame that is 2%
// of one core. Frames go in batches smaller than the broadcast's capacity, each batch
// drained before the next, so a lost packet is the session's fault and fails the run. The
// runtime has the program's worker count. Batches hide most of a frame's thread hand-offs:
// frame_road_bench measures the road paced, one frame at a time.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>

#include "device/session.hpp"
#include "main/app.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/scripted_link.hpp"

#pragma GCC diagnostic ignored \
    "-Wmismatched-new-delete"  // g++ 12: see "Inlined coroutine lambdas" in docs/conventions.md

namespace {

namespace rt = platform::runtime;
using namespace orvane;
using test_support::ScriptedLink;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

transport::Bytes ecg_frame(int n) {
  transport::Bytes frame(227, 0);
  for (int i = 0; i < 112; ++i) {
    const auto v = static_cast<std::uint16_t>(n + i);
    frame[3 + 2 * i] = static_cast<std::uint8_t>(v);
    frame[4 + 2 * i] = static_cast<std::uint8_t>(v >> 8);
  }
  return frame;
}

void BM_SessionFramesToBroadcast(benchmark::State& state) {
  auto runtime = rt::Runtime::build({.worker_threads = app::kWorkerThreads});
  if (!runtime) {
    state.SkipWithError("runtime");
    return;
  }
  auto link = std::make_shared<ScriptedLink::State>();
  config::DeviceConfigRegistry registry;
  auto [requests_tx, requests_rx] = rt::mpsc::channel<repl::CommandRequest>();
  auto [exit_tx, exit_rx] = rt::mpsc::channel<std::string>();
  auto [data_tx, data_rx] = rt::broadcast::channel<device::DataPacket>(1024);
  const transport::DeviceDescriptor descriptor{"Pellion_1", "AA:00:00:00:00:01",
                                               transport::ServiceData{"pe_1"}};
  device::DeviceSession session(
      std::make_unique<ScriptedLink>(link), descriptor, registry, exit_tx,
      runtime->blocking_executor(),
      device::SessionTiming{.greeting_pause = std::chrono::milliseconds(0),
                            .download_stall = std::chrono::seconds(10)});
  asio::co_spawn(runtime->executor(),
                 device::DeviceSession::serve(std::move(session), std::move(requests_rx), data_tx),
                 asio::detached);

  constexpr int kBatch = 512;
  std::vector<transport::Bytes> frames;
  for (int i = 0; i < kBatch; ++i) frames.push_back(ecg_frame(i));
  std::int64_t published = 0;
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    for (const auto& f : frames) link->push(f);
    for (int i = 0; i < kBatch; ++i) {
      auto packet = data_rx.blocking_recv();
      if (!packet) {
        state.SkipWithError("a packet was lost");
        break;
      }
      ++published;
    }
  }
  const double cpu = process_cpu_seconds() - cpu_start;
  state.SetItemsProcessed(published);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(published), benchmark::Counter::kIsRate);
  state.counters["cpu_us/frame"] = published ? cpu * 1e6 / static_cast<double>(published) : 0;
  (void)requests_tx;
  link->drop();
  (void)exit_rx.blocking_recv();
}
BENCHMARK(BM_SessionFramesToBroadcast)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
