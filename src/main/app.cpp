#include "main/app.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "buffering/manager.hpp"
#include "cmd/completion.hpp"
#include "cmd/dfu.hpp"
#include "cmd/schema.hpp"
#include "device/manager.hpp"
#include "main/addresses.hpp"
#include "main/drain.hpp"
#include "main/input.hpp"
#include "main/log_target.hpp"
#include "main/output_grace.hpp"
#include "main/outputs.hpp"
#include "platform/fs/progress.hpp"
#include "platform/line_editor/editor.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/mpsc.hpp"
#include "platform/runtime/select.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/runtime/watch.hpp"
#include "platform/signals/second_signal.hpp"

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

namespace {

// The name of a termination signal, as a user sends it.
std::string signal_name(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return std::to_string(number);
  }
}

// In interactive mode the first of `signals` (SIGINT, SIGTERM, SIGHUP) ends the mode as `quit`
// does; a second one ends the process at once by the signal's default action, in the signal
// handler itself (`second`), since the worker that runs this task may be held. Waits until
// `mode_over` fires; `signals` and `second`, released then, give the signals back their
// default actions.
asio::awaitable<void> quit_on_signals(std::unique_ptr<asio::signal_set> signals,
                                      std::unique_ptr<platform::signals::SecondSignalEnds> second,
                                      std::shared_ptr<InputQuit> quit,
                                      platform::runtime::BlockingExecutor blocking,
                                      platform::runtime::watch::Receiver mode_over) {
  using asio::experimental::as_tuple;
  using asio::experimental::deferred;
  auto waiting = platform::runtime::select(signals->async_wait(as_tuple(deferred)),
                                           mode_over.async_changed(deferred));
  auto selected = co_await std::move(waiting);
  auto& [caught, over] = selected.results;
  if (!platform::runtime::is_cancelled(over)) co_return;
  auto& [ec, number] = caught;
  if (ec) co_return;
  platform::log::info(kLogTarget, "Received signal {}, quitting", signal_name(number));
  // Saving the history writes a file.
  auto quitting_steps = platform::runtime::spawn_blocking(blocking, [quit] { quit->quit(); });
  co_await std::move(quitting_steps);
  // Until the mode is over a later signal ends the process; the wait ends when it is.
  auto mode_ended = mode_over.changed();
  (void)co_await std::move(mode_ended);
  { auto released = std::move(second); }
}

}  // namespace

asio::awaitable<platform::Expected<void, std::string>> main_task(
    repl::BridgeCli cli, platform::runtime::BlockingExecutor blocking) {
  const auto executor = co_await asio::this_coro::executor;
  const Mode mode = decide_mode(cli);
  // Owned here, not by the process: it ends with this task, so its D-Bus thread stops
  // while the runtime still runs, and nothing of BLE outlives the runtime.
  const auto ble = std::make_unique<transport::BleCentral>();
  auto channels = AppChannels::create();

  auto addresses = plan_addresses(cli, mode.interactive);
  if (!addresses) co_return platform::unexpected(std::move(addresses).error());
  // Before the input side: a port that cannot listen ends start-up here, as any other step.
  auto listeners = listen_at_start(*addresses, executor);
  if (!listeners) co_return platform::unexpected(std::move(listeners).error());
  // Opened, not started: the input is read only once every other start-up step has
  // succeeded, so a failing one ends the program at once, with the terminal as it was.
  auto input = InputSide::open(*addresses, std::move(listeners->tcp_in), mode.interactive);
  if (!input) co_return platform::unexpected(std::move(input).error());

  auto [shutdown_tx, shutdown_rx] = platform::runtime::watch::channel();
  // Standard output's writers: the stdout output and the prompt's replies.
  auto stdout_failure = std::make_shared<standard::StdoutFailure>();
  auto outputs = setup_output_handlers(cli, *addresses, std::move(listeners->tcp_out), mode.pretty,
                                       channels, input->printer(), std::move(shutdown_rx), executor,
                                       blocking, stdout_failure);
  if (!outputs) co_return platform::unexpected(std::move(outputs).error());

  // Caught from before the prompt's first read, whose own handling of SIGTERM and SIGHUP
  // (the terminal given back) stands in for this one while it lasts.
  std::unique_ptr<asio::signal_set> signals;
  std::unique_ptr<platform::signals::SecondSignalEnds> second_signal;
  if (mode.interactive) {
    signals = std::make_unique<asio::signal_set>(executor, SIGINT, SIGTERM, SIGHUP);
    second_signal = std::make_unique<platform::signals::SecondSignalEnds>(
        std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP},
        platform::line_editor::restore_terminal_in_signal_handler);
  }
  auto quit = std::make_shared<InputQuit>(channels.command_tx);
  auto [replies_tx, replies_pending] = platform::runtime::mpsc::channel<bool>();
  auto replies_progress = std::make_shared<platform::fs::WriteProgress>();
  auto messages = std::make_shared<MessagesWatch>();
  std::move(*input).start(channels.command_tx, mode.pretty, quit,
                          {std::move(replies_tx), replies_progress, stdout_failure, messages},
                          executor, blocking);
  auto [mode_over_tx, mode_over_rx] = platform::runtime::watch::channel();
  if (signals) {
    platform::runtime::spawn_detached(
        executor, quit_on_signals(std::move(signals), std::move(second_signal), std::move(quit),
                                  blocking, std::move(mode_over_rx)));
  }

  auto mode_run = run_command(std::move(cli.command), std::move(channels), *ble, blocking);
  auto ended = co_await std::move(mode_run);
  { auto over = std::move(mode_over_tx); }
  if (!ended) {
    // The outputs are left running; the runtime's shutdown abandons them.
    co_return ended;
  }
  // The TCP data server stops taking subscribers and lets the ones it has finish; the other
  // outputs end once the data broadcast has lost its last sender.
  shutdown_tx.send();
  auto draining =
      drain_outputs(replies_pending, *replies_progress, *messages, *outputs, *stdout_failure);
  auto drained = co_await std::move(draining);
  { auto signal = std::move(shutdown_tx); }
  co_return drained;
}

}  // namespace orvane::app
