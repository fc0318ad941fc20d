#include "main/input.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <string_view>
#include <utility>

#include "main/log_target.hpp"
#include "platform/fs/files.hpp"
#include "platform/json/writer.hpp"
#include "platform/line_editor/history_file.hpp"
#include "platform/log/log.hpp"
#include "platform/net/socket_address.hpp"
#include "platform/text/words.hpp"
#include "repl/parse.hpp"
#include "repl/request.hpp"
#include "repl/response.hpp"
#include "standard/tcp_in.hpp"

namespace orvane::app {

namespace {

constexpr std::string_view kPrompt = "> ";

void write_text(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// One run of the prompt loop, from the first read to the moment it ends.
class Prompt {
 public:
  enum class Next { ReadOn, Quit };

  Prompt(CommandSender& command_tx, platform::line_editor::Editor& editor,
         const PromptSettings& settings)
      : command_tx_(command_tx), editor_(editor), settings_(settings) {}

  // Quit when the loop is to end through the quit steps; an error ends it at once.
  platform::Expected<void, std::string> run() {
    for (;;) {
      auto read = editor_.read_line(kPrompt);
      if (!read || read->kind != platform::line_editor::ReadResult::Kind::Line) return {};
      // Nobody left to serve a command: interactive mode is ending without us.
      if (command_tx_.receiver_count() == 0) {
        platform::log::info(kLogTarget, "Input receiver closed");
        return {};
      }
      if (read->line.empty()) continue;
      editor_.history().add(read->line);
      auto next = handle_line(read->line);
      if (!next) return platform::unexpected(std::move(next).error());
      if (*next == Next::Quit) return {};
    }
  }

 private:
  platform::Expected<Next, std::string> handle_line(std::string_view line) {
    for (;;) {
      const auto semicolon = line.find(';');
      const std::string_view piece = platform::text::trim_white_space(line.substr(0, semicolon));
      if (!piece.empty()) {
        auto next = handle_piece(piece);
        if (!next || *next == Next::Quit) return next;
      }
      if (semicolon == std::string_view::npos) return Next::ReadOn;
      line.remove_prefix(semicolon + 1);
    }
  }

  platform::Expected<Next, std::string> handle_piece(std::string_view piece) {
    auto command = repl::parse_input(piece);
    if (!command) {
      write_text(settings_.messages, command.error() + "\n");
      return Next::ReadOn;
    }
    if (command->is<repl::UserCommand::Quit>()) return Next::Quit;

    auto [request, reply] = repl::CommandRequest::create(std::move(*command));
    if (auto sent = command_tx_.send(std::move(request)); !sent) {
      return platform::unexpected(std::string("no receiver left for the command"));
    }
    // However long it takes: a device command may wait on the device.
    auto response = reply.blocking_recv();
    if (!response || response->is<repl::UserResponse::None>()) return Next::ReadOn;
    auto json = repl::to_json(*response, settings_.pretty ? platform::json::Layout::Pretty
                                                          : platform::json::Layout::Compact);
    if (!json) return platform::unexpected(std::move(json).error());
    json->push_back('\n');
    write_text(settings_.replies, *json);
    return Next::ReadOn;
  }

  CommandSender& command_tx_;
  platform::line_editor::Editor& editor_;
  const PromptSettings& settings_;
};

}  // namespace

std::optional<std::filesystem::path> history_path() {
  auto home = platform::line_editor::home_directory();
  if (!home) return std::nullopt;
  return *home / ".orvane_history";
}

platform::Expected<void, std::string> stdin_handler(CommandSender command_tx,
                                                    platform::line_editor::Editor editor,
                                                    PromptSettings settings) {
  if (settings.history) {
    platform::line_editor::load_history_or_warn(editor.history(), *settings.history, kLogTarget);
  }
  auto ended = Prompt(command_tx, editor, settings).run();
  if (!ended) return ended;

  // Quit steps. Nobody waits for the managers' answer to the quit; a failed send only
  // means that they are gone already.
  {
    auto [quit, reply] = repl::CommandRequest::create(repl::UserCommand{repl::UserCommand::Quit{}});
    (void)command_tx.send(std::move(quit));
  }
  if (settings.history) {
    platform::line_editor::save_history_or_warn(editor.history(), *settings.history, kLogTarget);
  }
  return {};
}

platform::Expected<std::optional<platform::line_editor::Printer>, std::string> setup_input_handlers(
    const repl::BridgeCli& cli, bool interactive, CommandSender command_tx, bool pretty,
    const asio::any_io_executor& executor, const platform::runtime::BlockingExecutor& blocking) {
  using Printer = std::optional<platform::line_editor::Printer>;
  if (!interactive) return Printer();

  if (cli.tcp_in) {
    auto address = platform::net::parse_socket_address(*cli.tcp_in);
    if (!address) return platform::unexpected(std::move(address).error());
    asio::co_spawn(executor, standard::tcp_in_handler(*address, std::move(command_tx), pretty),
                   asio::detached);
    return Printer();
  }

  auto editor = platform::line_editor::Editor::open();
  if (!editor) return platform::unexpected(platform::fs::error_text(editor.error()));
  Printer printer = editor->printer();
  PromptSettings settings{.pretty = pretty, .history = history_path()};
  asio::post(blocking, [command_tx = std::move(command_tx), editor = std::move(*editor),
                        settings = std::move(settings)]() mutable {
    // Its result is read by nobody: the rest of the program learns of the end through quit.
    (void)stdin_handler(std::move(command_tx), std::move(editor), std::move(settings));
  });
  return printer;
}

}  // namespace orvane::app
