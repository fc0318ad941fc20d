// The output set-up: starts the consumers of the data broadcast that the command line asks
// for and hands back their task handles.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/addresses.hpp"
#include "main/app_channels.hpp"
#include "platform/fs/progress.hpp"
#include "platform/line_editor/printer.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/runtime/watch.hpp"
#include "repl/cli.hpp"
#include "standard/stdout_failure.hpp"

namespace orvane::app {

// The name of the output that writes to standard output, beside the prompt's replies.
inline constexpr std::string_view kStdoutOutput = "stdout";

// An output task, by the name its log records use ("LSL", "TCP", "UDP", "stdout"); its
// result is a success or an error value that nobody examines. `progress`: what its readers
// have taken and the documents it is writing; none for an output whose writes never wait for
// a reader.
struct OutputHandle : platform::runtime::JoinHandle<platform::Expected<void, std::string>> {
  std::string_view name;
  std::shared_ptr<const platform::fs::WriteProgress> progress = nullptr;
};

// Starts the outputs on `executor` in this order and returns their handles in the same
// order: LSL (--lsl), TCP data server (--tcp-out, the only one given `shutdown_rx`), UDP
// sender (--udp-out), stdout (unless --no-stdout-data; it prints through `printer` when
// there is one; its writes run on `blocking`), each output at its address in `addresses`.
// Every output but the TCP data server gets a receiver of its own; the server gets a sender
// and makes one receiver per subscriber. Without --tcp-out `shutdown_rx` is dropped, with
// --no-stdout-data `printer`. Logs "Output handlers setup complete with {} handles" (debug).
// The TCP data server serves `data_port`, the listener of --tcp-out (`listen_at_start`).
// The stdout output records its failure in `stdout_failure`, shared with the prompt's replies
// (none: a private one).
// With --lsl, fails with "failed to load liblsl: {reason}" when liblsl cannot be loaded,
// before any output starts.
platform::Expected<std::vector<OutputHandle>, std::string> setup_output_handlers(
    const repl::BridgeCli& cli, const AddressPlan& addresses,
    std::optional<asio::ip::tcp::acceptor> data_port, bool pretty, const AppChannels& channels,
    std::optional<platform::line_editor::Printer> printer,
    platform::runtime::watch::Receiver shutdown_rx, const asio::any_io_executor& executor,
    const platform::runtime::BlockingExecutor& blocking,
    std::shared_ptr<standard::StdoutFailure> stdout_failure = nullptr);

// The same, listening on the --tcp-out address itself; a port that cannot listen fails it,
// as `listen_at_start` tells.
platform::Expected<std::vector<OutputHandle>, std::string> setup_output_handlers(
    const repl::BridgeCli& cli, const AddressPlan& addresses, bool pretty,
    const AppChannels& channels, std::optional<platform::line_editor::Printer> printer,
    platform::runtime::watch::Receiver shutdown_rx, const asio::any_io_executor& executor,
    const platform::runtime::BlockingExecutor& blocking,
    std::shared_ptr<standard::StdoutFailure> stdout_failure = nullptr);

}  // namespace orvane::app
