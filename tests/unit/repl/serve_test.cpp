// Serving a typed text against a real command broadcast, with a stand-in manager that
// answers on the same event loop.
#include "repl/serve.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <optional>
#include <string>
#include <vector>

#include "repl/parse.hpp"
#include "support/case_name.hpp"

namespace orvane::repl {
namespace {

using platform::json::Layout;
using CommandReceiver = platform::runtime::broadcast::Receiver<CommandRequest>;

// Builds an error reply that carries only a message; the expected JSON in kNoDevice shows that the
// empty second field adds no key.
UserResponse error_reply(std::string message) {
  return UserResponse{UserResponse::Error{std::move(message), std::nullopt}};
}

// As a manager would: `disconnect` and `led` get an error reply, `list` the empty reply,
// `info` a reply with no JSON form; `select` is dropped unanswered.
std::optional<UserResponse> answer(const UserCommand& command) {
  if (command.is<UserCommand::Disconnect>()) return error_reply("No device");
  if (command.is<UserCommand::Led>()) return error_reply("led");
  if (command.is<UserCommand::List>()) return UserResponse{UserResponse::None{}};
  // A Multi holding one None has no JSON form, so serving `info` fails the whole text, as the last
  // case expects.
  if (command.is<UserCommand::Info>()) {
    std::vector<UserResponse> gathered;
    gathered.push_back(UserResponse{UserResponse::None{}});
    return UserResponse{UserResponse::Multi{std::move(gathered)}};
  }
  // Returning no reply leaves the request unanswered, because stand_in_manager then never calls
  // respond; this is how `select` gets no reply.
  return std::nullopt;
}

// Ends when the broadcast closes.
asio::awaitable<void> stand_in_manager(CommandReceiver commands, std::vector<UserCommand>& seen) {
  for (;;) {
    auto receiving = commands.recv();
    auto request = co_await std::move(receiving);
    // An empty request means every sender is gone. serve_then_close drops the only sender when it
    // ends, so without this check context.run() would never return.
    if (!request) co_return;
    // Every received command is recorded, answered or not, so `seen` can be compared with the
    // pieces the case says were sent.
    seen.push_back(request->command());
    if (auto reply = answer(request->command())) request->respond(std::move(*reply));
  }
}

// Collects what serving writes, in arrival order: parser texts go into `messages` and serialized
// replies into `replies`.
class Recorded final : public Answers {
 public:
  explicit Recorded(bool deliver) : deliver_(deliver) {}
  void message(std::string_view text) override { messages.emplace_back(text); }
  // The JSON is recorded before the delivery result is returned, so an undelivered reply still
  // shows up in `replies`. A false result makes serving stop with Served::Undelivered.
  asio::awaitable<bool> reply(std::string json) override {
    replies.push_back(std::move(json));
    co_return deliver_;
  }
  std::vector<std::string> messages;
  std::vector<std::string> replies;

 private:
  bool deliver_;
};

// Turns the serving result into the string that Case::outcome holds, prefixing errors with "error:
// " so failure texts and the three endings share one comparison.
std::string outcome_text(const platform::Expected<Served, std::string>& served) {
  if (!served) return "error: " + served.error();
  switch (*served) {
    case Served::Finished:
      return "finished";
    case Served::Quit:
      return "quit";
    case Served::Undelivered:
      return "undelivered";
  }
  return "?";
}

// Serves the text, then drops the sender so that the stand-in manager ends too.
asio::awaitable<void> serve_then_close(std::string_view text, CommandSender command_tx,
                                       Layout layout, Answers& answers, std::string& outcome) {
  // command_tx belongs to this coroutine frame, so it is destroyed when the coroutine finishes;
  // that closes the broadcast and ends stand_in_manager.
  auto serving = serve_text(text, command_tx, layout, answers);
  outcome = outcome_text(co_await std::move(serving));
}

struct Case {
  const char* name;
  const char* text;
  std::vector<const char*> sent;  // as typed
  std::vector<std::string> replies;
  std::vector<const char*> messages;  // pieces whose parser text is expected
  std::string outcome;
  // This is what Recorded::reply returns. With false, serving ends after the first reply it
  // writes.
  bool deliver = true;
  // When this is false, the receiving end is dropped before serving starts, so the first command
  // cannot be sent.
  bool receivers = true;
};

class ServeText : public ::testing::TestWithParam<Case> {};

TEST_P(ServeText, SendsRepliesAndEndsAsTheCaseSays) {
  const Case& c = GetParam();
  asio::io_context context;
  // The broadcast has a capacity of 8. The manager and the serving coroutine share one io_context,
  // so replies come back without another thread.
  auto [command_tx, command_rx] = platform::runtime::broadcast::channel<CommandRequest>(8);
  std::vector<UserCommand> seen;
  if (c.receivers) {
    asio::co_spawn(context, stand_in_manager(std::move(command_rx), seen), asio::detached);
  } else {
    // Moving the receiver into a local that dies at the closing brace leaves the broadcast with no
    // receiver, which is the condition NoReceiverFailsTheText checks.
    auto gone = std::move(command_rx);
  }
  Recorded answers(c.deliver);
  std::string outcome;
  asio::co_spawn(context,
                 serve_then_close(c.text, std::move(command_tx), Layout::Compact, answers, outcome),
                 asio::detached);
  // run() returns only once both coroutines have ended, which depends on the sender being dropped
  // as serve_then_close finishes.
  context.run();

  std::vector<UserCommand> sent;
  // The expected commands come from parsing the same pieces, so the comparison does not depend on
  // how UserCommand values are built.
  for (const char* piece : c.sent) sent.push_back(parse_input(piece).value());
  std::vector<std::string> messages;
  for (const char* piece : c.messages) messages.push_back(parse_input(piece).error());
  EXPECT_EQ(outcome, c.outcome);
  EXPECT_EQ(seen, sent);
  EXPECT_EQ(answers.replies, c.replies);
  EXPECT_EQ(answers.messages, messages);
}

const std::string kNoDevice = R"({"error":{"message":"No device"}})";

// In the first case, "led 1 --state on" is what gets sent, so the trailing "\r\n" and the spaces
// around pieces never reach the parser. A line end inside a piece keeps it as one piece, and the
// parser rejects it. With no receiver, the first send fails, so `bogus` is never parsed and no
// message is written. In the last case `info` is sent but `disconnect` never is.
INSTANTIATE_TEST_SUITE_P(
    Texts, ServeText,
    ::testing::Values(Case{"RepliesComeInTheOrderOfThePieces",
                           "disconnect;led 1 --state on\r\n",
                           {"disconnect", "led 1 --state on"},
                           {kNoDevice, R"({"error":{"message":"led"}})"},
                           {},
                           "finished"},
                      Case{"NoReplyAndTheEmptyReplyWriteNothing",
                           "select A; list ble",
                           {"select A", "list ble"},
                           {},
                           {},
                           "finished"},
                      Case{"ParserTextsGoToMessagesAndServingGoesOn",
                           "bogus; help ;disconnect",
                           {"disconnect"},
                           {kNoDevice},
                           {"bogus", "help"},
                           "finished"},
                      Case{"BlankPiecesAreSkipped", " ; ;\t;\u3000; ", {}, {}, {}, "finished"},
                      Case{"ALineEndInsideAPieceSeparatesNothing",
                           "connect\nlist ble",
                           {},
                           {},
                           {"connect\nlist ble"},
                           "finished"},
                      Case{"QuitSendsNothingAndDropsTheRest",
                           "disconnect; exit; disconnect",
                           {"disconnect"},
                           {kNoDevice},
                           {},
                           "quit"},
                      Case{"AnUndeliveredReplyDropsTheRest",
                           "disconnect; disconnect",
                           {"disconnect"},
                           {kNoDevice},
                           {},
                           "undelivered",
                           false},
                      Case{"NoReceiverFailsTheText",
                           "disconnect; bogus",
                           {},
                           {},
                           {},
                           "error: no receiver left for the command",
                           true,
                           false},
                      Case{"AReplyWithoutJsonFormFailsTheText",
                           "info; disconnect",
                           {"info"},
                           {},
                           {},
                           "error: the enum variant UserResponse::None cannot be serialized"}),
    test_support::CaseName());

}  // namespace
}  // namespace orvane::repl
