// The two command loops of interactive mode, fed through the command broadcast as the main
// task feeds them.
#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_future.hpp>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "buffering/manager.hpp"
#include "device/manager.hpp"
#include "main/app_channels.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/errors.hpp"
#include "platform/runtime/runtime.hpp"

namespace orvane::app {
namespace {

struct ManagerCase {
  std::string name;
  // Runs the manager's loop on the given receiver of the command broadcast.
  std::function<asio::awaitable<void>(AppChannels&, CommandReceiver)> run;
  // What it logs when it fell 73 requests behind and then ended on `quit`.
  std::vector<std::string> messages;
  // Whether it answers the `buffer list` that follows the lag.
  bool answers_buffer = false;

  friend void PrintTo(const ManagerCase& c, std::ostream* out) { *out << c.name; }
};

// Sessions, which this loop never starts, would run beside it.
asio::awaitable<void> run_device_manager(AppChannels& channels, CommandReceiver commands,
                                         transport::BleCentral& ble,
                                         platform::runtime::BlockingExecutor blocking) {
  device::SessionHost sessions{co_await asio::this_coro::executor, std::move(blocking)};
  device::DeviceManager manager(channels.data_tx, channels.config_registry, ble,
                                std::move(sessions));
  auto loop = device::DeviceManager::run(std::move(manager), std::move(commands));
  co_await std::move(loop);
}

class CommandLoop : public ::testing::TestWithParam<ManagerCase> {};

// The buffering manager used to stop for good when it fell behind the command broadcast, so
// after a burst of more than 128 commands no `buffer` command was ever answered again.
TEST_P(CommandLoop, GoesOnPastALagUntilQuit) {
  platform::log::Capture log;
  auto built = platform::runtime::Runtime::build({.worker_threads = 2, .blocking_threads = 1});
  ASSERT_TRUE(built);
  auto channels = AppChannels::create();
  CommandReceiver commands = std::move(channels.command_rx);
  { auto unused = std::move(channels.device_command_rx); }  // so only the loop holds requests

  // More than the broadcast holds, before the loop reads any: it lags by 73.
  for (int i = 0; i < 200; ++i) {
    auto [request, reply] = repl::CommandRequest::create({repl::UserCommand::Info{}});
    ASSERT_TRUE(channels.command_tx.send(std::move(request)));
  }
  auto [later, later_reply] = repl::CommandRequest::create(
      {repl::UserCommand::Buffer{repl::BufferCommand{repl::BufferCommand::List{}}}});
  ASSERT_TRUE(channels.command_tx.send(std::move(later)));

  auto loop = asio::co_spawn(built->executor(), GetParam().run(channels, std::move(commands)),
                             asio::use_future);
  // The later request was taken (answered, or left to the other manager: no reply) ...
  auto later_answer = later_reply.blocking_recv();
  if (GetParam().answers_buffer) {
    ASSERT_TRUE(later_answer);
    EXPECT_TRUE(later_answer->is<repl::UserResponse::BufferList>());
  } else {
    EXPECT_EQ(later_answer.error(), platform::runtime::RecvError::closed());
  }
  // ... by a loop that still listens.
  EXPECT_EQ(channels.command_tx.receiver_count(), 1u);

  auto [quit, quit_reply] = repl::CommandRequest::create({repl::UserCommand::Quit{}});
  ASSERT_TRUE(channels.command_tx.send(std::move(quit)));
  loop.get();
  EXPECT_EQ(channels.command_tx.receiver_count(), 0u);
  EXPECT_EQ(log.messages(), GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(
    Managers, CommandLoop,
    ::testing::Values(
        ManagerCase{"BufferingManager",
                    [](AppChannels& channels, CommandReceiver commands) -> asio::awaitable<void> {
                      buffering::BufferingManager manager(co_await asio::this_coro::executor,
                                                          channels.config_registry,
                                                          channels.data_rx.resubscribe());
                      co_await buffering::BufferingManager::run(std::move(manager),
                                                                std::move(commands));
                    },
                    {"StreamingService started"},
                    true},
        ManagerCase{"DeviceManager",
                    [ble = std::make_shared<transport::BleCentral>(),
                     blocking = std::make_shared<platform::runtime::BlockingPool>(1)](
                        AppChannels& channels, CommandReceiver commands) {
                      return run_device_manager(channels, std::move(commands), *ble,
                                                blocking->executor());
                    },
                    {"Device manager lagging (73 messages)", "Device manager shutting down"},
                    false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvane::app
