// Cost of one select round, as a device session's loop pays it for every frame: one branch
// has a message waiting, the other (the request queue) is idle and gets cancelled. A session
// at ~800 frames a second can afford a few microseconds a round.
#include <benchmark/benchmark.h>

#include <asio/awaitable.hpp>
#include <asio/experimental/deferred.hpp>
#include <cstddef>
#include <cstdlib>

#include "platform/runtime/mpsc.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/select.hpp"

namespace {

using namespace platform::runtime;

constexpr int kRounds = 1000;

asio::awaitable<void> rounds(mpsc::Sender<int>& frames_tx, mpsc::Receiver<int>& frames,
                             mpsc::Receiver<int>& requests) {
  using asio::experimental::deferred;
  for (int i = 0; i < kRounds; ++i) {
    (void)frames_tx.send(i);
    auto s = co_await select(frames.async_recv(deferred), requests.async_recv(deferred));
    benchmark::DoNotOptimize(s);
  }
}

void select_with_one_ready(benchmark::State& state) {
  auto rt = Runtime::build(
      {.worker_threads = static_cast<std::size_t>(state.range(0)), .blocking_threads = 1});
  if (!rt) std::abort();
  auto [frames_tx, frames] = mpsc::channel<int>();
  auto [requests_tx, requests] = mpsc::channel<int>();
  for (auto _ : state) rt->block_on(rounds(frames_tx, frames, requests));
  state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(select_with_one_ready)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
