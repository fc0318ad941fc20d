// The input side of interactive mode: the prompt on the terminal (or plain lines from a pipe)
// or, with --tcp-in, the TCP command input.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "main/addresses.hpp"
#include "main/app_channels.hpp"
#include "platform/line_editor/editor.hpp"
#include "platform/line_editor/printer.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/runtime.hpp"

namespace orvane::app {

// ".orvane_history" in the user's home directory; none without a home directory.
std::optional<std::filesystem::path> history_path();

struct PromptSettings {
  bool pretty = false;                                          // two-space JSON replies
  std::optional<std::filesystem::path> history = std::nullopt;  // none: no history file
  std::FILE* replies = stdout;                                  // where replies go
  std::FILE* messages = stderr;                                 // parse errors and help texts
};

// The prompt loop; blocks its thread throughout, so it runs on the blocking pool.
//
// Reads lines with the prompt "> " and the history loaded from `settings.history`, and
// serves each non-empty line with `repl::serve_text` on this thread: a piece that does not
// parse (or asks for help) has its text and a line end written to `messages`; every reply
// is written as one JSON document and a line end to `replies`. `quit` ("exit", "q"), the
// end of the input, Ctrl-C, Ctrl-D, a failed read, and a command broadcast left without
// receivers ("Input receiver closed", info) end the loop: a quit request goes to the
// managers without waiting for a reply, the history is saved, and the result is success. A
// request that cannot be sent, or a reply that cannot be written as JSON, ends the loop at
// once with that error: no quit request, no history saved.
platform::Expected<void, std::string> stdin_handler(CommandSender command_tx,
                                                    platform::line_editor::Editor editor,
                                                    PromptSettings settings);

// Starts the input side and returns the printer for live data, if any.
//  - not interactive: nothing is started and `command_tx` is dropped; --tcp-in is not read.
//  - interactive without --tcp-in: opens the line editor on standard input and output (its
//    error fails the set-up) and starts stdin_handler on `blocking`; the printer exists when
//    standard input and standard output are both terminals.
//  - interactive with a TCP command input in `addresses`: starts it on `executor` with
//    `command_port`, its listener (`listen_at_start`); standard input is not read.
// Nothing is started when it fails. Keeps no handle of what it started.
platform::Expected<std::optional<platform::line_editor::Printer>, std::string> setup_input_handlers(
    const AddressPlan& addresses, std::optional<asio::ip::tcp::acceptor> command_port,
    bool interactive, CommandSender command_tx, bool pretty, const asio::any_io_executor& executor,
    const platform::runtime::BlockingExecutor& blocking);

}  // namespace orvane::app
