/*
 * Checks decide_mode, which picks interactive mode with no subcommand or with repl. It also checks
 * that run_repl ends when a quit is queued before it starts.
 */
#include "main/app.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <chrono>
#include <thread>

#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/runtime.hpp"
#include "repl/cli.hpp"

namespace orvane::app {
namespace {

TEST(DecideMode, InteractiveWithoutASubcommandOrWithReplAndPrettyEverywhereElse) {
  struct Case {
    std::optional<repl::Commands::Variant> command;
    bool pretty_flag;
    bool interactive;
    bool pretty;
  };
  // Pretty output follows the flag in interactive mode and is on for every other subcommand,
  // whatever the flag says.
  const Case cases[] = {
      {std::nullopt, false, true, false},
      {std::nullopt, true, true, true},
      {repl::Commands::Repl{}, false, true, false},
      {repl::Commands::Repl{}, true, true, true},
      {repl::Commands::Schema{"."}, false, false, true},
      {repl::Commands::Completion{repl::CompletionShell::Zsh}, false, false, true},
      {repl::Commands::Dfu{"H", "P", false}, false, false, true},
  };
  for (const auto& c : cases) {
    repl::BridgeCli cli;
    cli.pretty = c.pretty_flag;
    if (c.command) cli.command = repl::Commands{*c.command};
    const Mode mode = decide_mode(cli);
    EXPECT_EQ(mode.interactive, c.interactive);
    EXPECT_EQ(mode.pretty, c.pretty);
  }
}

// A quit sent the moment the channels exist, before interactive mode has started (as when
// the input ends at once), still ends both managers.
TEST(RunRepl, AQuitSentBeforeItStartsEndsBothManagers) {
  // Two worker threads and one blocking thread; run_repl is given the blocking executor.
  auto runtime = platform::runtime::Runtime::build({.worker_threads = 2, .blocking_threads = 1});
  ASSERT_TRUE(runtime);
  auto channels = AppChannels::create();
  auto [quit, reply] = repl::CommandRequest::create(repl::UserCommand{repl::UserCommand::Quit{}});
  // The quit is queued on the command channel before run_repl is spawned, so it is waiting before
  // interactive mode starts.
  ASSERT_TRUE(channels.command_tx.send(std::move(quit)));

  transport::BleCentral ble;
  auto [ended_tx, ended_rx] = platform::runtime::oneshot::channel<bool>();
  asio::co_spawn(
      runtime->executor(), run_repl(std::move(channels), ble, runtime->blocking_executor()),
      [ended_tx = std::move(ended_tx)](std::exception_ptr) mutable { (void)ended_tx.send(true); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 5 ms for up to 10 s; reaching the deadline means run_repl never finished.
  while (!ended_rx.try_recv() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "interactive mode did not end";
}

}  // namespace
}  // namespace orvane::app
