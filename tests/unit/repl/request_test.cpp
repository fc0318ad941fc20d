/*
 * Tests CommandRequest, a request created together with a ReplyReceiver whose copies all share a
 * single answer. The first respond through any copy delivers that answer, and every later one is
 * refused. When every copy is gone without an answer, the receiver reports the reply as closed.
 * The tests cover racing answerers, a receiver that has gone away, moved-from copies, blocking and
 * coroutine waits, and copies held inside a broadcast channel that are ignored, dropped unread or
 * overwritten. The helpers turn each receive result into a short string so that the expectations
 * can compare text.
 */
#include "repl/request.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <barrier>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/broadcast.hpp"
#include "platform/runtime/runtime.hpp"

namespace orvane::repl {
namespace {

using platform::runtime::RecvError;
using platform::runtime::Runtime;
using R = UserResponse;

// What the creator of a request sees: the reply as JSON, "no reply", or "waiting".
std::string outcome(const ReplyReceiver::Result& result) {
  // A delivered reply is rendered as JSON, and if that fails the error text is returned instead,
  // so the assertion still shows what went wrong.
  if (result) {
    auto json = to_json(*result);
    return json ? *json : json.error();
  }
  // Closed means every copy went away unanswered, and Empty means a copy still exists but nothing
  // has arrived yet.
  switch (result.error().kind) {
    case RecvError::Kind::Closed:
      return "no reply";
    case RecvError::Kind::Empty:
      return "waiting";
    default:
      return "unexpected receive error";
  }
}

UserResponse cleared(const std::string& message) { return {R::BufferClear{message}}; }
std::string cleared_json(const std::string& message) {
  // The message is spliced in without escaping, so callers pass only digits and plain words.
  return R"({"buffer_clear":{"message":")" + message + R"("}})";
}

Runtime make_runtime() {
  // Two worker threads let the spawned coroutines and waiters run at the same time, and a failed
  // build is recorded as a test failure.
  auto built = Runtime::build({.worker_threads = 2, .blocking_threads = 1});
  if (!built) ADD_FAILURE() << built.error().message();
  return std::move(*built);
}

asio::awaitable<std::string> await_outcome(ReplyReceiver& reply) {
  auto result = co_await reply.recv();
  co_return outcome(result);
}

// A manager's loop for one request: take it off the broadcast, answer it or let it go.
asio::awaitable<void> serve_one(platform::runtime::broadcast::Receiver<CommandRequest>& commands,
                                std::optional<std::string> answer) {
  // A failed receive or a nullopt answer leaves the received copy to be destroyed when the
  // coroutine ends, which is how a manager ignores a request.
  auto received = co_await commands.recv();
  if (received && answer) {
    const UserResponse reply = cleared(*answer);
    received->respond(reply);
  }
}

TEST(CommandRequest, FirstAnswerThroughAnyCopyWinsLaterOnesAreDropped) {
  auto [request, reply] = CommandRequest::create({UserCommand::Stop{}});
  const CommandRequest copy = request;
  EXPECT_EQ(outcome(reply.try_recv()), "waiting");
  // respond returns true only for the call that stores the first answer, and later calls through
  // any copy return false without replacing it.
  EXPECT_TRUE(copy.respond(cleared("first")));
  EXPECT_FALSE(request.respond(cleared("second")));
  EXPECT_FALSE(copy.respond(cleared("third")));
  EXPECT_EQ(outcome(reply.try_recv()), cleared_json("first"));
}

TEST(CommandRequest, AnswersRacingOnManyThreadsDeliverExactlyTheWinner) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 25; ++round) {
    auto [request, reply] = CommandRequest::create({UserCommand::Info{}});
    // The barrier releases all eight threads at once so that their respond calls contend, and the
    // 25 rounds repeat the race.
    std::barrier start(kThreads);
    std::atomic<int> winners = 0;
    std::atomic<int> winner = -1;
    std::vector<std::thread> answerers;
    for (int i = 0; i < kThreads; ++i) {
      // Each thread captures its own copy by value, so copies are also made and destroyed
      // concurrently.
      answerers.emplace_back([&, i, copy = request] {
        start.arrive_and_wait();
        if (copy.respond(cleared(std::to_string(i)))) {
          ++winners;
          winner = i;
        }
      });
    }
    for (auto& t : answerers) t.join();
    // Exactly one respond returned true, and the reply that blocking_recv yields must carry that
    // thread's index.
    ASSERT_EQ(winners, 1);
    EXPECT_EQ(outcome(reply.blocking_recv()), cleared_json(std::to_string(winner)));
  }
}

TEST(CommandRequest, AnAnswerToACreatorThatStoppedWaitingIsDroppedQuietly) {
  auto [request, reply] = CommandRequest::create({UserCommand::Quit{}});
  { auto gone = std::move(reply); }
  // The first answer still counts as delivered with no receiver left, and the second is still
  // refused.
  EXPECT_TRUE(request.respond(cleared("unheard")));
  EXPECT_FALSE(request.respond(cleared("again")));
}

TEST(CommandRequest, AMovedFromCopyTakesNoAnswer) {
  auto [request, reply] = CommandRequest::create({UserCommand::Info{}});
  const CommandRequest moved = std::move(request);
  // A moved-from request holds no share of the request, so it cannot claim the answer and leaves
  // it for the moved-to copy.
  EXPECT_FALSE(request.respond(cleared("lost")));  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(moved.respond(cleared("kept")));
  EXPECT_EQ(outcome(reply.try_recv()), cleared_json("kept"));
}

TEST(CommandRequest, NobodyAnsweringEndsTheBlockingWaitWhenTheLastCopyGoes) {
  auto [request, reply] = CommandRequest::create({UserCommand::Info{}});
  // Three copies now exist; dropping two of them below must not close the reply.
  std::optional<CommandRequest> held = request;
  std::optional<CommandRequest> elsewhere = request;
  { auto gone = std::move(request); }
  held.reset();
  // One holder is left (a session still working on it): the creator keeps waiting.
  EXPECT_EQ(outcome(reply.try_recv()), "waiting");

  std::string seen;
  // Whichever thread runs first, the blocking wait must end with no reply once the session thread
  // drops the last copy.
  std::thread prompt([&reply = reply, &seen] { seen = outcome(reply.blocking_recv()); });
  std::thread session([&elsewhere] { elsewhere.reset(); });
  session.join();
  prompt.join();
  EXPECT_EQ(seen, "no reply");
}

TEST(CommandRequest, NobodyAnsweringEndsTheCoroutineWaitWhenTheLastCopyGoes) {
  Runtime rt = make_runtime();
  auto [request, reply] = CommandRequest::create({UserCommand::Info{}});
  auto seen = asio::co_spawn(rt.executor(), await_outcome(reply), asio::use_future);
  // The only copy is moved into the thread and destroyed when it finishes, closing the reply while
  // the coroutine awaits it.
  std::thread([copy = std::move(request)] {}).join();
  EXPECT_EQ(seen.get(), "no reply");
}

TEST(CommandRequest, ACopyInTheBroadcastKeepsTheWaitOpenUntilEveryReceiverPassedIt) {
  // A second receiver comes from resubscribe; each try_recv hands its reader a copy, while the
  // copy stored in the channel stays until every receiver has read it.
  auto [commands, device_manager] = platform::runtime::broadcast::channel<CommandRequest>(128);
  auto buffering_manager = device_manager.resubscribe();
  auto [request, reply] = CommandRequest::create({UserCommand::Info{}});
  ASSERT_TRUE(commands.send(std::move(request)));

  // Both managers ignore it; the stored copy lasts until the second one has read it.
  {
    auto ignored = device_manager.try_recv();
    ASSERT_TRUE(ignored);
  }
  EXPECT_EQ(outcome(reply.try_recv()), "waiting");
  {
    auto ignored = buffering_manager.try_recv();
    ASSERT_TRUE(ignored);
  }
  EXPECT_EQ(outcome(reply.try_recv()), "no reply");
}

TEST(CommandRequest, ACopyInTheBroadcastGoesWithAReceiverThatLeavesUnread) {
  auto [commands, device_manager] = platform::runtime::broadcast::channel<CommandRequest>(128);
  auto [request, reply] = CommandRequest::create({UserCommand::Info{}});
  ASSERT_TRUE(commands.send(std::move(request)));
  EXPECT_EQ(outcome(reply.try_recv()), "waiting");
  { auto gone = std::move(device_manager); }
  EXPECT_EQ(outcome(reply.try_recv()), "no reply");
}

TEST(CommandRequest, ACopyOverwrittenInAFullBroadcastEndsTheWait) {
  // With capacity 1, sending the second request overwrites the first one's slot, destroying its
  // last copy, while the second stays stored.
  auto [commands, lagging] = platform::runtime::broadcast::channel<CommandRequest>(1);
  auto [first, first_reply] = CommandRequest::create({UserCommand::Info{}});
  auto [second, second_reply] = CommandRequest::create({UserCommand::Stop{}});
  ASSERT_TRUE(commands.send(std::move(first)));
  ASSERT_TRUE(commands.send(std::move(second)));
  EXPECT_EQ(outcome(first_reply.try_recv()), "no reply");
  EXPECT_EQ(outcome(second_reply.try_recv()), "waiting");
}

TEST(CommandRequest, ThePromptBlockedOnAThreadGetsTheAnswerOfOneManager) {
  Runtime rt = make_runtime();
  auto [commands, device_manager] = platform::runtime::broadcast::channel<CommandRequest>(128);
  auto buffering_manager = device_manager.resubscribe();
  auto ignoring =
      asio::co_spawn(rt.executor(), serve_one(device_manager, std::nullopt), asio::use_future);
  auto answering =
      asio::co_spawn(rt.executor(), serve_one(buffering_manager, "3 cleared"), asio::use_future);

  auto [request, reply] = CommandRequest::create({UserCommand::Info{}});
  ASSERT_TRUE(commands.send(std::move(request)));
  std::string seen;
  // The prompt blocks on a plain thread while the workers serve, and whichever manager runs first,
  // the answering one still holds its copy, so its answer arrives.
  std::thread prompt([&reply = reply, &seen] { seen = outcome(reply.blocking_recv()); });
  prompt.join();
  ignoring.get();
  answering.get();
  EXPECT_EQ(seen, cleared_json("3 cleared"));
}

TEST(CommandRequest, ACoroutineWaitEndsWithNoReplyWhenBothManagersIgnoreTheRequest) {
  Runtime rt = make_runtime();
  auto [commands, device_manager] = platform::runtime::broadcast::channel<CommandRequest>(128);
  auto buffering_manager = device_manager.resubscribe();
  auto [request, reply] = CommandRequest::create({UserCommand::Ping{}});
  ASSERT_TRUE(commands.send(std::move(request)));
  // The wait may begin before or after the managers run; in either order both copies are dropped
  // unanswered, so it must see no reply.
  auto seen = asio::co_spawn(rt.executor(), await_outcome(reply), asio::use_future);
  auto first =
      asio::co_spawn(rt.executor(), serve_one(device_manager, std::nullopt), asio::use_future);
  auto second =
      asio::co_spawn(rt.executor(), serve_one(buffering_manager, std::nullopt), asio::use_future);
  first.get();
  second.get();
  EXPECT_EQ(seen.get(), "no reply");
}

}  // namespace
}  // namespace orvane::repl
