// The main task: from the parsed command line to the end of the chosen mode.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>

#include "main/app_channels.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/runtime.hpp"
#include "repl/cli.hpp"
#include "transport/ble.hpp"

namespace orvane::app {

// The runtime's workers: one. A frame's road (link, session, broadcast, outputs, buffer)
// costs mostly its thread hand-offs, not its work: with a second worker every frame wakes
// it, only for it to go back to sleep, while the work of many devices fits in a fraction of
// one core. Blocking work (terminal, serial I/O, writes that may wait) has a pool of its own.
inline constexpr std::size_t kWorkerThreads = 1;

// Decided once, right after the command line is parsed. Interactive: no subcommand, or
// `repl`. Pretty (two-space JSON for replies and data): --pretty in interactive mode,
// always otherwise.
struct Mode {
  bool interactive = false;
  bool pretty = false;
};
Mode decide_mode(const repl::BridgeCli& cli);

// Interactive mode: the device manager and the buffering manager, each with its own
// receiver of the command broadcast, run side by side (never at the same instant) until
// both have ended, normally on `quit`. Device links are made from `ble`; sessions run on the
// caller's executor, their blocking work on `blocking`. Never fails.
asio::awaitable<void> run_repl(AppChannels channels, transport::BleCentral& ble,
                               platform::runtime::BlockingExecutor blocking);

// Runs the chosen mode and drops the channels when it ends: interactive mode (none or
// `repl`), `dfu`, `completion` (to standard output) or `schema`. The modes that reach
// devices over BLE make their links from `ble`.
asio::awaitable<platform::Expected<void, std::string>> run_command(
    std::optional<repl::Commands> command, AppChannels channels, transport::BleCentral& ble,
    platform::runtime::BlockingExecutor blocking);

// Everything after logging and the panic hook are set up: the BLE central, the channels,
// the input side, the outputs and the mode; on success the outputs are drained before it returns.
// The error is the text for the common error exit ("Error: " and the text, status 1).
asio::awaitable<platform::Expected<void, std::string>> main_task(
    repl::BridgeCli cli, platform::runtime::BlockingExecutor blocking);

}  // namespace orvane::app
