// The prompt loop in-process: lines come through a pipe, a stand-in for the managers answers
// the requests, and replies and messages go to files the test reads back.
#include "main/input.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.hpp"
#include "repl/parse.hpp"
#include "repl/request.hpp"
#include "repl/response.hpp"
#include "support/scratch_dir.hpp"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using repl::UserCommand;
using repl::UserResponse;

UserResponse error_reply(std::string message) {
  return UserResponse{UserResponse::Error{std::move(message), std::nullopt}};
}

// Serves the command broadcast on a thread of its own, as a manager would: records every
// command and answers with what `answer` gives (nothing: the request is dropped unanswered).
class StandInManager {
 public:
  using Answer = std::function<std::optional<UserResponse>(const UserCommand&)>;

  StandInManager(CommandReceiver commands, Answer answer)
      : thread_([this, commands = std::move(commands), answer = std::move(answer)]() mutable {
          for (;;) {
            auto request = commands.blocking_recv();
            if (!request) return;
            seen_.push_back(request->command());
            if (request->command().is<UserCommand::Quit>()) return;
            if (auto reply = answer(request->command())) request->respond(std::move(*reply));
          }
        }) {}

  // Waits until the loop has ended, on quit or when the broadcast has closed.
  std::vector<UserCommand> seen() {
    if (thread_.joinable()) thread_.join();
    return seen_;
  }
  ~StandInManager() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::vector<UserCommand> seen_;
  std::thread thread_;
};

// A temporary file read back whole.
class Capture {
 public:
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  std::FILE* get() const { return file_; }
  std::string text() const {
    std::fflush(file_);
    std::string text;
    std::rewind(file_);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
      text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* file_;
};

class PromptLoop : public ::testing::Test {
 protected:
  // Runs the loop to its end over `input`, with the history file in a scratch directory.
  // `replies`: where the replies go instead of `replies_`; `failure`: theirs.
  platform::Expected<void, std::string> run(
      CommandSender command_tx, const std::string& input, bool pretty, std::FILE* replies = nullptr,
      std::shared_ptr<standard::StdoutFailure> failure = nullptr) {
    int lines[2];
    if (::pipe(lines) != 0) return platform::unexpected(std::string("pipe"));
    EXPECT_EQ(::write(lines[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(lines[1]);
    const int nowhere = ::open("/dev/null", O_WRONLY);
    auto editor = platform::line_editor::Editor::open({lines[0], nowhere});
    EXPECT_TRUE(editor);
    auto ended = stdin_handler(std::move(command_tx), std::move(*editor),
                               {.pretty = pretty,
                                .history = history(),
                                .replies = replies != nullptr ? replies : replies_.get(),
                                .messages = messages_.get(),
                                .replies_failure = std::move(failure)});
    ::close(lines[0]);
    ::close(nowhere);
    return ended;
  }
  std::filesystem::path history() const { return home_ / ".orvane_history"; }

  test_support::ScratchDir home_;
  Capture replies_;
  Capture messages_;
};

std::vector<UserCommand> commands(const std::vector<std::string>& pieces) {
  std::vector<UserCommand> parsed;
  for (const auto& piece : pieces) parsed.push_back(*repl::parse_input(piece));
  return parsed;
}

TEST_F(PromptLoop, EachReplyIsOneJsonDocumentOnALineOfItsOwnInTheOrderOfThePieces) {
  auto [command_tx, command_rx] = platform::runtime::broadcast::channel<repl::CommandRequest>(8);
  StandInManager manager(std::move(command_rx), [](const UserCommand& command) {
    if (command.is<UserCommand::Disconnect>()) return std::optional(error_reply("No \"device\""));
    if (command.is<UserCommand::List>()) return std::optional(UserResponse{UserResponse::None{}});
    return std::optional<UserResponse>();  // select: nobody answers
  });
  const auto ended =
      run(std::move(command_tx), "disconnect; list serial;bogus\nselect A;disconnect\n", false);
  EXPECT_TRUE(ended);
  EXPECT_EQ(manager.seen(),
            commands({"disconnect", "list serial", "select A", "disconnect", "quit"}));
  EXPECT_EQ(replies_.text(),
            "{\"error\":{\"message\":\"No \\\"device\\\"\"}}\n"
            "{\"error\":{\"message\":\"No \\\"device\\\"\"}}\n");
  EXPECT_EQ(messages_.text(), repl::parse_input("bogus").error() + "\n");
  EXPECT_TRUE(std::filesystem::exists(history()));
}

TEST_F(PromptLoop, PrettyRepliesAreIndentedByTwoSpaces) {
  auto [command_tx, command_rx] = platform::runtime::broadcast::channel<repl::CommandRequest>(8);
  StandInManager manager(std::move(command_rx), [](const UserCommand&) {
    return std::optional(error_reply("No device connected"));
  });
  EXPECT_TRUE(run(std::move(command_tx), "disconnect\n", true));
  EXPECT_EQ(replies_.text(),
            "{\n  \"error\": {\n    \"message\": \"No device connected\"\n  }\n}\n");
}

TEST_F(PromptLoop, AReplyThatCannotBeWrittenEndsTheLoopWithoutQuitOrHistory) {
  auto [command_tx, command_rx] = platform::runtime::broadcast::channel<repl::CommandRequest>(8);
  StandInManager manager(std::move(command_rx), [](const UserCommand&) {
    std::vector<UserResponse> gathered;
    gathered.push_back(UserResponse{UserResponse::None{}});
    return std::optional(UserResponse{UserResponse::Multi{std::move(gathered)}});
  });
  const auto ended = run(std::move(command_tx), "stop --all\ninfo\n", false);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), repl::kNoneNotSerializable);
  EXPECT_EQ(manager.seen(), commands({"stop --all"}));
  EXPECT_EQ(replies_.text(), "");
  EXPECT_FALSE(std::filesystem::exists(history()));
}

// Replies that could not be written to a full disk were lost without a word, and the run
// ended in success.
TEST_F(PromptLoop, RepliesToAFailedStandardOutputAreCountedAndTheFailureSaidOnce) {
  auto [command_tx, command_rx] = platform::runtime::broadcast::channel<repl::CommandRequest>(8);
  StandInManager manager(std::move(command_rx), [](const UserCommand&) {
    return std::optional(error_reply("No device connected"));
  });
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  auto failure = std::make_shared<standard::StdoutFailure>();
  platform::log::Capture log;
  EXPECT_TRUE(run(std::move(command_tx), "disconnect\ndisconnect;bogus\ndisconnect\n", false, full,
                  failure));
  std::fclose(full);
  EXPECT_EQ(manager.seen(), commands({"disconnect", "disconnect", "disconnect", "quit"}));
  EXPECT_TRUE(failure->failed());
  EXPECT_EQ(failure->unwritten_replies(), 3u);
  // The prompt's messages go on to their own stream.
  EXPECT_EQ(messages_.text(), repl::parse_input("bogus").error() + "\n");
  std::vector<std::string> said;
  for (const auto& record : log.records()) {
    if (record.level == platform::log::Level::Error) said.push_back(record.message);
  }
  EXPECT_EQ(said, std::vector<std::string>{"stdout write failed: No space left on device (os "
                                           "error 28); nothing more goes to standard output"});
}

TEST_F(PromptLoop, ABroadcastWithoutReceiversEndsTheLoopAtTheNextLine) {
  auto [command_tx, command_rx] = platform::runtime::broadcast::channel<repl::CommandRequest>(8);
  { auto gone = std::move(command_rx); }
  platform::log::Capture log;
  EXPECT_TRUE(run(std::move(command_tx), "info\ninfo\n", false));
  const auto records = log.records();
  ASSERT_EQ(records.size(), 2u);  // the missing history file, then the end
  EXPECT_EQ(records[1].level, platform::log::Level::Info);
  EXPECT_EQ(records[1].target, "orvane");
  EXPECT_EQ(records[1].message, "Input receiver closed");
  // The line was dropped before it reached the history.
  EXPECT_FALSE(std::filesystem::exists(history()));
}

// A termination signal could not end a prompt reading from a pipe that stayed open: the quit
// request waited for the read, and the history was lost with the process.
TEST_F(PromptLoop, AQuitFromOutsideNeedsNoLineAndSavesTheHistory) {
  auto [command_tx, command_rx] = platform::runtime::broadcast::channel<repl::CommandRequest>(8);
  std::atomic<bool> answered = false;
  StandInManager manager(std::move(command_rx), [&answered](const UserCommand&) {
    answered = true;
    return std::optional(error_reply("No device connected"));
  });
  int lines[2];
  ASSERT_EQ(::pipe(lines), 0);
  const int nowhere = ::open("/dev/null", O_WRONLY);
  auto editor = platform::line_editor::Editor::open({lines[0], nowhere});
  ASSERT_TRUE(editor);
  auto quit = std::make_shared<InputQuit>(command_tx);
  std::thread prompt([&, editor = std::move(*editor)]() mutable {
    EXPECT_TRUE(stdin_handler(command_tx, std::move(editor),
                              {.history = history(),
                               .replies = replies_.get(),
                               .messages = messages_.get(),
                               .quit = quit}));
  });
  const std::string typed = "disconnect\n";
  ASSERT_EQ(::write(lines[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  for (int i = 0; i < 1000 && !answered; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(answered);
  quit->quit();
  EXPECT_EQ(manager.seen(), commands({"disconnect", "quit"}));
  // Saved while the read of the next line still waits.
  const auto saved = test_support::read_file(history());
  EXPECT_EQ(saved, "#V2\ndisconnect\n");
  const std::string more = "disconnect\n";
  EXPECT_EQ(::write(lines[1], more.data(), more.size()), static_cast<ssize_t>(more.size()));
  ::close(lines[1]);
  prompt.join();
  EXPECT_EQ(test_support::read_file(history()), saved) << "a line read after the quit was taken";
  ::close(lines[0]);
  ::close(nowhere);
}

}  // namespace
}  // namespace orvane::app
