// Serving what a user typed: a text holding one or more commands, separated by ";", from the
// prompt (one line) or from the TCP command input (one read). Both serve it the same way and
// differ only in where the text comes from and where the answers go (`Answers`).
//
//   Answers& answers = ...;                       // the caller's rules for its answers
//   auto serving = serve_text(line, command_tx, layout, answers);
//   auto served = co_await std::move(serving);    // Finished, Quit or Undelivered; or an error
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "platform/json/writer.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/broadcast.hpp"
#include "repl/request.hpp"

namespace orvane::repl {

using CommandSender = platform::runtime::broadcast::Sender<CommandRequest>;

// Where the answers to one text go.
class Answers {
 public:
  virtual ~Answers() = default;
  // The parser's text, ending with a line end, for a piece that is no command or asks for
  // help.
  virtual void message(std::string_view text) = 0;
  // One reply as a JSON document without a line end; false when it could not be delivered.
  virtual asio::awaitable<bool> reply(std::string json) = 0;
};

enum class Served {
  Finished,     // every piece was served
  Quit,         // a piece was `quit`: nothing was sent for it, the pieces after it were dropped
  Undelivered,  // a reply could not be delivered: the pieces after it were dropped
};

// The error when a request finds no receiver on the command broadcast.
inline constexpr std::string_view kNoReceiverLeft = "no receiver left for the command";

// Splits `text` at every ";" and serves its pieces in order, trimmed of white space; an
// empty piece is skipped. A piece that does not parse (or asks for help) has the parser's
// text go to `answers.message`. Any other command but `quit` is sent on `command_tx` and its
// reply awaited without a time limit; a reply other than `None` is written as JSON in
// `layout` to `answers.reply`, and no reply (every copy dropped unanswered) or `None` gives
// nothing. So each command is sent only once the one before it has been answered. Fails at
// once, leaving the rest unserved, with `kNoReceiverLeft` when a request cannot be sent, or
// with the writer's error when a reply cannot be written as JSON. `text` must outlive the
// serving.
asio::awaitable<platform::Expected<Served, std::string>> serve_text(std::string_view text,
                                                                    const CommandSender& command_tx,
                                                                    platform::json::Layout layout,
                                                                    Answers& answers);

// Sends a `quit` request and waits for no answer; a failed send only means that nobody is
// left to serve it.
void send_quit(const CommandSender& command_tx);

}  // namespace orvane::repl
