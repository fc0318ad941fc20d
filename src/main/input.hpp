// The input side of interactive mode: the prompt on the terminal (or plain lines from a pipe)
// or, with --tcp-in, the TCP command input.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "main/addresses.hpp"
#include "main/app_channels.hpp"
#include "platform/fs/progress.hpp"
#include "platform/line_editor/editor.hpp"
#include "platform/line_editor/printer.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/mpsc.hpp"
#include "platform/runtime/runtime.hpp"
#include "standard/stdout_failure.hpp"

namespace orvane::app {

// ".orvane_history" in the user's home directory; none without a home directory.
std::optional<std::filesystem::path> history_path();

class ReplyWriter;

// Ends interactive mode from outside the input side (a termination signal) as `quit` at the
// prompt does: the prompt's history saved, the replies queued so far made the last, and the
// quit request to the managers; done once, by whichever comes first, this or the prompt's own
// quit steps. A read in progress on a
// terminal ends with the terminal restored; a plain read is left to return when it does,
// and what it returns is not served.
class InputQuit {
 public:
  explicit InputQuit(CommandSender command_tx) : command_tx_(std::move(command_tx)) {}

  // Any thread; blocks while the history is written.
  void quit();

  // The prompt loop's side, on its own thread. attach: the editor, history file and reply
  // writer of the loop now running; false when the quit steps were taken already. add_to_history:
  // false, adding nothing, once they have been. detach: the editor is going away.
  bool attach(platform::line_editor::Editor& editor, std::optional<std::filesystem::path> history,
              ReplyWriter& replies);
  bool add_to_history(const std::string& line);
  bool has_quit() const;
  void detach();

 private:
  mutable std::mutex mutex_;
  CommandSender command_tx_;
  bool quit_ = false;
  platform::line_editor::Editor* editor_ = nullptr;
  std::optional<std::filesystem::path> history_;
  ReplyWriter* replies_ = nullptr;
};

// The prompt's own messages (parse errors, help texts, refused lines) as the end of the run
// watches them. On a standard error of their own, a message is waited for no longer than the
// log writer waits for its records: once standard error has taken nothing for that bound, it
// and the messages after it, until standard error takes bytes again, are dropped, and the
// replies behind them go on.
struct MessagesWatch {
  // The reply writer waits for standard error now, within that bound of its own.
  std::atomic<bool> waiting{false};
  std::atomic<std::uint64_t> pending{0};  // queued or being written
  std::atomic<std::uint64_t> dropped{0};  // not written: standard error took nothing
};

struct PromptSettings {
  bool pretty = false;                                          // two-space JSON replies
  std::optional<std::filesystem::path> history = std::nullopt;  // none: no history file
  std::FILE* replies = stdout;                                  // where replies go
  std::FILE* messages = stderr;                                 // parse errors and help texts
  // A stream that goes where `messages` goes (standard output, when standard error is its
  // pipe or file) and whose writers write whole lines under its lock: each message is written
  // under that lock too, so that it lands only between those lines. None: no lock.
  std::FILE* messages_between_writes_of = nullptr;
  std::shared_ptr<InputQuit> quit = nullptr;  // for quitting from outside; none: a private one
  // Held until the replies are written, or the quit steps made the rest go unwritten.
  std::optional<platform::runtime::mpsc::Sender<bool>> replies_pending = std::nullopt;
  // The bytes of replies (and of messages, on standard output's pipe or file) taken, and the
  // replies not yet written; none: a private count.
  std::shared_ptr<platform::fs::WriteProgress> replies_progress = nullptr;
  // The failure of `replies`, shared with its other writers: once recorded (by any of them),
  // replies are no longer written but counted there. None: a private one.
  std::shared_ptr<standard::StdoutFailure> replies_failure = nullptr;
  // The messages' count for the end of the run; none: a private one.
  std::shared_ptr<MessagesWatch> messages_watch = nullptr;
};

// The prompt loop; blocks its thread throughout, so it runs on the blocking pool.
//
// Reads lines with the prompt "> " and the history loaded from `settings.history`, and
// serves each non-empty line with `repl::serve_text` on this thread: a piece that does not
// parse (or asks for help) has its text and a line end written to `messages`; every reply
// is written as one JSON document and a line end to `replies`, by a thread of its own, so
// that a reader of `replies` that has stopped reading holds up the replies alone and `quit`
// is still read; when the editor draws on the terminal that `replies` is, each reply is
// written before the next line is read. `quit` ("exit", "q"), the end of the input, Ctrl-C,
// Ctrl-D, a failed read, and a command broadcast left without receivers ("Input receiver
// closed", info) end the loop: the quit steps of `settings.quit` are taken (a quit request
// to the managers without waiting for a reply, the history saved), and the result is
// success once the replies are written. A request that cannot be sent, or a reply that
// cannot be written as JSON, ends the loop at once with that error: no quit request, no
// history saved.
platform::Expected<void, std::string> stdin_handler(CommandSender command_tx,
                                                    platform::line_editor::Editor editor,
                                                    PromptSettings settings);

// The input side chosen and opened but not started: nothing has been read yet, so a failure
// of a later start-up step ends the program with the terminal untouched.
class InputSide {
 public:
  //  - not interactive: nothing; --tcp-in is not read.
  //  - interactive without --tcp-in: the line editor on standard input and output; its error
  //    is the result.
  //  - interactive with a TCP command input in `addresses`: its address; standard input is
  //    not read; `command_port` is its listener (`listen_at_start`).
  static platform::Expected<InputSide, std::string> open(
      const AddressPlan& addresses, std::optional<asio::ip::tcp::acceptor> command_port,
      bool interactive);

  // The printer for live data: with the editor, when standard input and standard output are
  // both terminals.
  std::optional<platform::line_editor::Printer> printer() const;

  // What the end of the run watches of the prompt's replies: `pending`, held until they are
  // written, the bytes taken and replies not yet written, standard output's failure, and the
  // prompt's messages.
  struct RepliesWatch {
    platform::runtime::mpsc::Sender<bool> pending;
    std::shared_ptr<platform::fs::WriteProgress> progress;
    std::shared_ptr<standard::StdoutFailure> failure;
    std::shared_ptr<MessagesWatch> messages;
  };

  // Starts the input: stdin_handler on `blocking`, with `quit` for quitting from outside and
  // `replies` for the end of the run to watch, or the TCP command input on `executor`; what
  // is not used is dropped. Keeps no handle of what it started.
  void start(CommandSender command_tx, bool pretty, std::shared_ptr<InputQuit> quit,
             RepliesWatch replies, const asio::any_io_executor& executor,
             const platform::runtime::BlockingExecutor& blocking) &&;

 private:
  std::optional<platform::line_editor::Editor> editor_;
  std::optional<platform::net::SocketAddress> tcp_in_;
  std::optional<asio::ip::tcp::acceptor> command_port_;
};

}  // namespace orvane::app
