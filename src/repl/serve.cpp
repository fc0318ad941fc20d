/*
 * Serves a user's text by splitting it at ";" and handling each trimmed piece in order.
 * `serve_piece` parses one piece, sends it on the command broadcast, awaits the reply and passes
 * its JSON to `Answers`. `serve_text` stops at the first outcome other than Finished. `send_quit`
 * posts a quit request without waiting for an answer.
 */
#include "repl/serve.hpp"

#include <utility>

#include "platform/text/words.hpp"
#include "repl/parse.hpp"

namespace orvane::repl {

namespace {

asio::awaitable<platform::Expected<Served, std::string>> serve_piece(
    std::string_view piece, const CommandSender& command_tx, platform::json::Layout layout,
    Answers& answers) {
  using Result = platform::Expected<Served, std::string>;
  auto command = parse_input(piece);
  if (!command) {
    answers.message(command.error());
    // A piece that does not parse has its text go to `message` and still counts as Finished, so
    // later pieces go on.
    co_return Served::Finished;
  }
  if (command->is<UserCommand::Quit>()) co_return Served::Quit;

  auto [request, reply] = CommandRequest::create(std::move(*command));
  if (auto sent = command_tx.send(std::move(request)); !sent) {
    co_return Result(platform::unexpected(std::string(kNoReceiverLeft)));
  }
  // However long it takes: a device command may wait on the device.
  // g++ 12: see "Temporaries in co_await" in docs/conventions.md.
  auto receiving = reply.recv();
  auto response = co_await std::move(receiving);
  // No response at all, or a `None` response, gives no reply but still counts as Finished.
  if (!response || response->is<UserResponse::None>()) co_return Served::Finished;
  auto json = to_json(*response, layout);
  if (!json) co_return Result(platform::unexpected(std::move(json).error()));
  auto delivering = answers.reply(std::move(*json));
  const bool delivered = co_await std::move(delivering);
  // Undelivered makes `serve_text` drop the pieces that follow.
  co_return delivered ? Served::Finished : Served::Undelivered;
}

}  // namespace

asio::awaitable<platform::Expected<Served, std::string>> serve_text(std::string_view text,
                                                                    const CommandSender& command_tx,
                                                                    platform::json::Layout layout,
                                                                    Answers& answers) {
  for (;;) {
    const auto semicolon = text.find(';');
    // With no ";" left, `substr` takes the rest of the text. For example, "a; ;b" gives the pieces
    // "a", "" and "b", and the empty one is skipped.
    const std::string_view piece = platform::text::trim_white_space(text.substr(0, semicolon));
    if (!piece.empty()) {
      auto serving = serve_piece(piece, command_tx, layout, answers);
      auto served = co_await std::move(serving);
      // An error, Quit or Undelivered goes straight back to the caller.
      if (!served || *served != Served::Finished) co_return served;
    }
    if (semicolon == std::string_view::npos) co_return Served::Finished;
    // Adding one skips the ";" itself.
    text.remove_prefix(semicolon + 1);
  }
}

void send_quit(const CommandSender& command_tx) {
  // The send's result and the reply end are both ignored, so nobody waits on this request.
  auto [quit, reply] = CommandRequest::create(UserCommand{UserCommand::Quit{}});
  (void)command_tx.send(std::move(quit));
}

}  // namespace orvane::repl
