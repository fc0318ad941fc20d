// The device manager's costs as the prompt sees them, against the fake BlueZ on a private
// bus: the time from `connect` to its reply (device known to BlueZ, so the search ends at
// its first look), and the round trip of a request the manager answers itself (`list
// devices`) and of one it routes to the current session (`info`). The difference of the last
// two is what routing through the session adds; the first is the manager's own cost per
// request (command broadcast in, reply slot out).
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "device/manager.hpp"
#include "main/app_channels.hpp"
#include "platform/runtime/runtime.hpp"
#include "sim/fake_bluez.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // see docs/conventions.md

namespace {

namespace rt = platform::runtime;
using namespace orvane;
using repl::UserCommand;

constexpr const char* kAddress = "AA:00:00:00:00:02";

// One manager loop on a runtime, fed like the prompt feeds it.
struct ManagerWorld {
  sim::BluezEnvironment env;
  std::optional<rt::Runtime> runtime;
  std::optional<app::AppChannels> channels;
  std::unique_ptr<transport::BleCentral> ble;

  bool start() {
    if (!env.ok()) return false;
    auto added =
        env.fake().add_device("hci0", kAddress,
                              {{"Name", platform::dbus::Value(std::string("Pellion_0002"))},
                               {"ServiceData", sim::service_data("pe_0002")},
                               {"Known", platform::dbus::Value(true)}});
    if (!added) return false;
    auto built = rt::Runtime::build();
    if (!built) return false;
    runtime.emplace(std::move(*built));
    channels.emplace(app::AppChannels::create());
    ble = std::make_unique<transport::BleCentral>();
    device::SessionHost host{runtime->executor(), runtime->blocking_executor(),
                             device::SessionTiming{std::chrono::milliseconds(1)}};
    device::DeviceManager manager(channels->data_tx, channels->config_registry, *ble,
                                  std::move(host));
    asio::co_spawn(
        runtime->executor(),
        device::DeviceManager::run(std::move(manager), std::move(channels->device_command_rx)),
        asio::detached);
    return true;
  }

  // Sends one command and waits for its reply; false when none came.
  bool ask(UserCommand::Variant command) {
    auto [request, reply] = repl::CommandRequest::create(UserCommand{std::move(command)});
    if (!channels->command_tx.send(std::move(request))) return false;
    auto answer = reply.blocking_recv();
    return answer && !answer->is<repl::UserResponse::Error>();
  }

  ~ManagerWorld() {
    if (!runtime) return;
    auto [quit, reply] = repl::CommandRequest::create(UserCommand{UserCommand::Quit{}});
    (void)channels->command_tx.send(std::move(quit));
    // The sessions let their devices go before the runtime and the central end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    runtime->shutdown();
    ble.reset();
  }
};

void BM_ConnectToReply(benchmark::State& state) {
  ManagerWorld world;
  if (!world.start()) {
    state.SkipWithError("fake BlueZ or runtime");
    return;
  }
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    if (!world.ask(UserCommand::Connect{std::string(kAddress)})) {
      state.SkipWithError("connect failed");
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    if (!world.ask(UserCommand::Disconnect{std::nullopt})) {
      state.SkipWithError("disconnect failed");
      return;
    }
  }
}
BENCHMARK(BM_ConnectToReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RequestRoundTrip(benchmark::State& state) {
  ManagerWorld world;
  if (!world.start() || !world.ask(UserCommand::Connect{std::string(kAddress)})) {
    state.SkipWithError("fake BlueZ, runtime or connect");
    return;
  }
  const bool routed = state.range(0) == 1;
  for (auto _ : state) {
    const bool answered = routed ? world.ask(UserCommand::Info{})
                                 : world.ask(UserCommand::List{repl::ListSource::Devices});
    if (!answered) {
      state.SkipWithError("no reply");
      return;
    }
  }
  state.SetLabel(routed ? "info, routed to the session" : "list devices, the manager's own");
}
BENCHMARK(BM_RequestRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
