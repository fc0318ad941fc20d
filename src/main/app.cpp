#include "main/app.hpp"

#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <memory>
#include <utility>

#include "buffering/manager.hpp"
#include "cmd/completion.hpp"
#include "cmd/dfu.hpp"
#include "cmd/schema.hpp"
#include "device/manager.hpp"
#include "main/addresses.hpp"
#include "main/input.hpp"
#include "main/outputs.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/runtime/watch.hpp"

// g++ 12 misreads asio's coroutine-frame allocator in run_repl (see docs/conventions.md).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvane::app {

Mode decide_mode(const repl::BridgeCli& cli) {
  const bool interactive =
      !cli.command || std::holds_alternative<repl::Commands::Repl>(cli.command->value);
  return Mode{interactive, interactive ? cli.pretty : true};
}

asio::awaitable<void> run_repl(AppChannels channels, transport::BleCentral& ble,
                               platform::runtime::BlockingExecutor blocking) {
  const auto executor = co_await asio::this_coro::executor;
  device::SessionHost sessions{executor, blocking};
  device::DeviceManager device_manager(channels.data_tx, channels.config_registry, ble,
                                       std::move(sessions));
  buffering::BufferingManager buffering_manager(
      executor, channels.config_registry, channels.data_rx.resubscribe(), std::move(blocking));

  // Both loops on one strand: they take turns, as if they were one task.
  auto strand = asio::make_strand(executor);
  auto device_loop = platform::runtime::spawn(
      strand,
      device::DeviceManager::run(std::move(device_manager), std::move(channels.device_command_rx)));
  auto buffering_loop = platform::runtime::spawn(
      strand, buffering::BufferingManager::run(std::move(buffering_manager),
                                               std::move(channels.command_rx)));
  // The loops report nothing: an exception in one ends the process where it ran.
  auto device_ended = device_loop.join();
  (void)co_await std::move(device_ended);
  auto buffering_ended = buffering_loop.join();
  (void)co_await std::move(buffering_ended);
}

asio::awaitable<platform::Expected<void, std::string>> run_command(
    std::optional<repl::Commands> command, AppChannels channels, transport::BleCentral& ble,
    platform::runtime::BlockingExecutor blocking) {
  using Result = platform::Expected<void, std::string>;
  if (!command || std::holds_alternative<repl::Commands::Repl>(command->value)) {
    auto repl = run_repl(std::move(channels), ble, std::move(blocking));
    co_await std::move(repl);
    co_return Result();
  }
  if (const auto* dfu = std::get_if<repl::Commands::Dfu>(&command->value)) {
    auto update = cmd::dfu::main(ble, dfu->handle, dfu->dfu_package, dfu->resume, stdout);
    co_return co_await std::move(update);
  }
  if (const auto* completion = std::get_if<repl::Commands::Completion>(&command->value)) {
    cmd::completion::main(completion->shell, stdout);
    co_return Result();
  }
  const auto& schema = std::get<repl::Commands::Schema>(command->value);
  co_return cmd::schema::main(schema.output, stdout);
}

asio::awaitable<platform::Expected<void, std::string>> main_task(
    repl::BridgeCli cli, platform::runtime::BlockingExecutor blocking) {
  using Result = platform::Expected<void, std::string>;
  const auto executor = co_await asio::this_coro::executor;
  const Mode mode = decide_mode(cli);
  // Owned here, not by the process: it ends with this task, so its D-Bus thread stops
  // while the runtime still runs, and nothing of BLE outlives the runtime.
  const auto ble = std::make_unique<transport::BleCentral>();
  auto channels = AppChannels::create();

  auto addresses = plan_addresses(cli, mode.interactive);
  if (!addresses) co_return platform::unexpected(std::move(addresses).error());
  // Before the input side: a port that cannot listen would otherwise leave a program that
  // takes no command, or one that ends only once its prompt has read a line.
  auto listeners = listen_at_start(*addresses, executor);
  if (!listeners) co_return platform::unexpected(std::move(listeners).error());
  auto printer = setup_input_handlers(*addresses, std::move(listeners->tcp_in), mode.interactive,
                                      channels.command_tx, mode.pretty, executor, blocking);
  if (!printer) co_return platform::unexpected(std::move(printer).error());

  auto [shutdown_tx, shutdown_rx] = platform::runtime::watch::channel();
  auto outputs =
      setup_output_handlers(cli, *addresses, std::move(listeners->tcp_out), mode.pretty, channels,
                            std::move(*printer), std::move(shutdown_rx), executor, blocking);
  if (!outputs) co_return platform::unexpected(std::move(outputs).error());

  auto mode_run = run_command(std::move(cli.command), std::move(channels), *ble, blocking);
  auto ended = co_await std::move(mode_run);
  if (!ended) {
    // The outputs are left running; the runtime's shutdown abandons them.
    co_return ended;
  }
  // The TCP data server stops on the signal; the other outputs once the data broadcast
  // has lost its last sender.
  { auto signal = std::move(shutdown_tx); }
  for (auto& output : *outputs) {
    auto joining = output.join();
    (void)co_await std::move(joining);
  }
  co_return Result();
}

}  // namespace orvane::app
