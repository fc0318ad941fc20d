#include "main/input.hpp"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <string_view>
#include <utility>

#include "main/log_target.hpp"
#include "platform/fs/files.hpp"
#include "platform/json/writer.hpp"
#include "platform/line_editor/history_file.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/unicode.hpp"
#include "repl/serve.hpp"
#include "standard/tcp_in.hpp"

namespace orvane::app {

namespace {

constexpr std::string_view kPrompt = "> ";

void write_text(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// At the prompt the parser's texts go to `messages` and every reply, with a line end, to
// `replies`.
class PromptAnswers final : public repl::Answers {
 public:
  explicit PromptAnswers(const PromptSettings& settings) : settings_(settings) {}

  void message(std::string_view text) override {
    write_text(settings_.messages, std::string(text) + "\n");
  }
  asio::awaitable<bool> reply(std::string json) override {
    json.push_back('\n');
    write_text(settings_.replies, json);
    co_return true;
  }

 private:
  const PromptSettings& settings_;
};

// One run of the prompt loop, from the first read to the moment it ends.
class Prompt {
 public:
  Prompt(CommandSender& command_tx, platform::line_editor::Editor& editor,
         const PromptSettings& settings)
      : command_tx_(command_tx), editor_(editor), settings_(settings), answers_(settings) {}

  // Success when the loop is to end through the quit steps; an error ends it at once.
  platform::Expected<void, std::string> run() {
    for (;;) {
      auto read = editor_.read_line(kPrompt);
      using Kind = platform::line_editor::ReadResult::Kind;
      if (read && read->kind == Kind::TooLong) {
        answers_.message("input line longer than 1 MiB, line ignored");
        continue;
      }
      if (!read || read->kind != Kind::Line) return {};
      // Bytes that are not text would reach device names, error texts, JSON replies and
      // the history file: the line is refused whole.
      if (!platform::text::is_valid_utf8(read->line)) {
        answers_.message("invalid UTF-8 in input, line ignored");
        continue;
      }
      // Nobody left to serve a command: interactive mode is ending without us.
      if (command_tx_.receiver_count() == 0) {
        platform::log::info(kLogTarget, "Input receiver closed");
        return {};
      }
      if (read->line.empty()) continue;
      editor_.history().add(read->line);
      auto served = serve(read->line);
      if (!served) return platform::unexpected(std::move(served).error());
      if (*served == repl::Served::Quit) return {};
    }
  }

 private:
  // Serves the line to its end on this thread, replies included, before the next line is
  // read, so a reply is never written over a line being edited.
  platform::Expected<repl::Served, std::string> serve(std::string_view line) {
    const auto layout =
        settings_.pretty ? platform::json::Layout::Pretty : platform::json::Layout::Compact;
    auto serving = platform::runtime::spawn(serving_.get_executor(),
                                            repl::serve_text(line, command_tx_, layout, answers_));
    serving_.restart();
    serving_.run();
    // run() returns once the task has ended: it is the only work of this context.
    return std::move(*serving.try_join());
  }

  CommandSender& command_tx_;
  platform::line_editor::Editor& editor_;
  const PromptSettings& settings_;
  PromptAnswers answers_;
  asio::io_context serving_;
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

  // Quit steps.
  repl::send_quit(command_tx);
  if (settings.history) {
    platform::line_editor::save_history_or_warn(editor.history(), *settings.history, kLogTarget);
  }
  return {};
}

platform::Expected<std::optional<platform::line_editor::Printer>, std::string> setup_input_handlers(
    const AddressPlan& addresses, std::optional<asio::ip::tcp::acceptor> command_port,
    bool interactive, CommandSender command_tx, bool pretty, const asio::any_io_executor& executor,
    const platform::runtime::BlockingExecutor& blocking) {
  using Printer = std::optional<platform::line_editor::Printer>;
  if (!interactive) return Printer();

  if (addresses.tcp_in && command_port) {
    platform::runtime::spawn_detached(
        executor, standard::tcp_in_handler(std::move(*command_port), *addresses.tcp_in,
                                           std::move(command_tx), pretty));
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
