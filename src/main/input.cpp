#include "main/input.hpp"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "main/log_target.hpp"
#include "main/logging.hpp"
#include "main/output_grace.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/progress.hpp"
#include "platform/json/writer.hpp"
#include "platform/line_editor/history_file.hpp"
#include "platform/log/line_writer.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/mpsc.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/unicode.hpp"
#include "repl/serve.hpp"
#include "standard/tcp_in.hpp"

namespace orvane::app {

namespace {

constexpr std::string_view kPrompt = "> ";

}  // namespace

// Texts waiting for the writer before the prompt waits for its turn: a reader of the replies
// that has stopped holds up the prompt only once this many are queued, or this many bytes
// (a `buffer pull` reply can hold hundreds of megabytes), so the queue stays bounded while a
// `quit` typed meanwhile is still read.
constexpr std::size_t kRepliesAhead = 256;
constexpr std::uint64_t kReplyBytesAhead = 64 * 1024 * 1024;

// Writes the replies, and the prompt's messages between them, in order, each to its stream,
// on a thread of its own, holding `settings.replies_pending` (when given) until it ends: once
// the texts queued before close() are written, or, without a close(), when it is destroyed,
// which waits until the thread has ended. `settings.replies_progress` counts the bytes taken
// and the replies not yet written; `settings.replies_failure` is the replies' stream's, shared
// with its other writers. On standard output's pipe or file (`messages_between_writes_of`),
// messages are written under its lock, held up as the replies are; on a stream of their own,
// through a writer of their own, waited for within the log writer's bound (`MessagesWatch`).
class ReplyWriter {
 public:
  explicit ReplyWriter(PromptSettings& settings)
      : progress_(settings.replies_progress ? settings.replies_progress
                                            : std::make_shared<platform::fs::WriteProgress>()),
        failure_(settings.replies_failure ? settings.replies_failure
                                          : std::make_shared<standard::StdoutFailure>()),
        messages_(settings.messages_watch ? settings.messages_watch
                                          : std::make_shared<MessagesWatch>()),
        messages_between_writes_of_(settings.messages_between_writes_of) {
    if (messages_between_writes_of_ == nullptr) {
      // Every message is waited for, so the writer never holds more than one: no bound of its
      // own, and no notice of what it dropped.
      message_lines_.emplace(::fileno(settings.messages),
                             platform::log::LineWriter::Options{.stall_limit = kOutputGrace},
                             [](std::uint64_t) { return std::string(); });
    }
    auto [queue, texts] = platform::runtime::mpsc::channel<Text>();
    queue_.emplace(std::move(queue));
    thread_ = std::thread(
        [this, texts = std::move(texts), pending = std::move(settings.replies_pending)]() mutable {
          while (auto text = texts.blocking_recv()) {
            if (text->last) break;
            write_out(*text);
            queued_.fetch_sub(1);
            queued_bytes_.fetch_sub(text->bytes.size());
            (text->reply ? progress_->pending : messages_->pending).fetch_sub(1);
            if (text->written) (void)text->written->send(true);
          }
          // The message given up on was never finished.
          if (messages_stalled_ && !message_lines_->written()) messages_->dropped.fetch_add(1);
          { auto done = std::move(pending); }
        });
  }
  ReplyWriter(const ReplyWriter&) = delete;
  ReplyWriter& operator=(const ReplyWriter&) = delete;
  ~ReplyWriter() {
    queue_.reset();
    thread_.join();
  }

  // Queues `bytes` for `stream` after everything queued before; a reply when `reply`. With
  // `in_turn`, or with `kRepliesAhead` texts or `kReplyBytesAhead` bytes still queued, returns
  // once it has been written (or will never be).
  void write(std::FILE* stream, std::string bytes, bool reply, bool in_turn) {
    const bool many = queued_.fetch_add(1) >= kRepliesAhead;
    const bool large = queued_bytes_.fetch_add(bytes.size()) >= kReplyBytesAhead;
    const bool wait = in_turn || many || large;
    (reply ? progress_->pending : messages_->pending).fetch_add(1);
    if (!wait) {
      (void)queue_->send(Text{stream, std::move(bytes), reply, std::nullopt, false});
      return;
    }
    auto [written, done] = platform::runtime::oneshot::channel<bool>();
    (void)queue_->send(Text{stream, std::move(bytes), reply, std::move(written), false});
    (void)done.blocking_recv();
  }

  // Any thread: what is queued later is not written.
  void close() { (void)queue_->send(Text{nullptr, {}, false, std::nullopt, true}); }

 private:
  struct Text {
    std::FILE* stream = nullptr;
    std::string bytes;
    bool reply = false;
    std::optional<platform::runtime::oneshot::Sender<bool>> written;
    bool last = false;
  };

  void write_out(const Text& text) {
    if (!text.reply) {
      write_message(text);
      return;
    }
    if (!failure_->failed()) {
      auto written = platform::fs::write_stream_counted(text.stream, text.bytes, *progress_);
      // A reader that has gone misses nothing it would read.
      if (written || !failure_->record(written.error(), kLogTarget)) return;
    }
    failure_->count_unwritten_reply();
  }

  void write_message(const Text& text) {
    if (!message_lines_) {
      const platform::fs::StreamLock between(messages_between_writes_of_);
      // A message that cannot be written is its reader's to miss; the next text is tried all
      // the same.
      (void)platform::fs::write_stream_counted(text.stream, text.bytes, *progress_);
      return;
    }
    // Standard error still holds the writer in the message given up on: it takes nothing yet.
    if (messages_stalled_ && !message_lines_->written()) {
      messages_->dropped.fetch_add(1);
      return;
    }
    messages_stalled_ = false;
    messages_->waiting.store(true);
    message_lines_->push_past_bound(text.bytes);
    messages_stalled_ = !message_lines_->flush();
    messages_->waiting.store(false);
  }

  std::shared_ptr<platform::fs::WriteProgress> progress_;
  std::shared_ptr<standard::StdoutFailure> failure_;
  std::shared_ptr<MessagesWatch> messages_;
  std::FILE* messages_between_writes_of_;
  // Messages on a stream of their own; none on standard output's pipe or file.
  std::optional<platform::log::LineWriter> message_lines_;
  // The last message took longer than the bound: the writer's thread is still in it.
  bool messages_stalled_ = false;
  std::atomic<std::size_t> queued_{0};  // given to the queue and not yet written
  std::atomic<std::uint64_t> queued_bytes_{0};
  std::optional<platform::runtime::mpsc::Sender<Text>> queue_;
  std::thread thread_;
};

namespace {

// At the prompt the parser's texts go to `messages` and every reply, with a line end, to
// `replies`. Replies wait for their turn only when the prompt is drawn where they go.
class PromptAnswers final : public repl::Answers {
 public:
  PromptAnswers(const PromptSettings& settings, ReplyWriter& replies, bool in_turn)
      : settings_(settings), replies_(replies), in_turn_(in_turn) {}

  // After the replies before it, by the same writer: a reply and the messages of the pieces
  // after it reach a reader of both streams in the order of the pieces.
  void message(std::string_view text) override {
    replies_.write(settings_.messages, std::string(text) + "\n", false, in_turn_);
  }
  asio::awaitable<bool> reply(std::string json) override {
    json.push_back('\n');
    replies_.write(settings_.replies, std::move(json), true, in_turn_);
    co_return true;
  }

 private:
  const PromptSettings& settings_;
  ReplyWriter& replies_;
  bool in_turn_;
};

// One run of the prompt loop, from the first read to the moment it ends.
class Prompt {
 public:
  Prompt(CommandSender& command_tx, platform::line_editor::Editor& editor,
         const PromptSettings& settings, InputQuit& quit, ReplyWriter& replies)
      : command_tx_(command_tx),
        editor_(editor),
        settings_(settings),
        quit_(quit),
        answers_(settings, replies, editor.printer().has_value()) {}

  // Success when the loop is to end through the quit steps; an error ends it at once.
  platform::Expected<void, std::string> run() {
    for (;;) {
      auto read = editor_.read_line(kPrompt);
      // Quit from outside while the line was read: it is not served.
      if (quit_.has_quit()) return {};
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
      if (!quit_.add_to_history(read->line)) return {};
      auto served = serve(read->line);
      if (!served) return platform::unexpected(std::move(served).error());
      if (*served == repl::Served::Quit || quit_.has_quit()) return {};
    }
  }

 private:
  // Serves the line to its end on this thread before the next line is read: each command is
  // answered before the next is sent, and its reply handed to the writer.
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
  InputQuit& quit_;
  PromptAnswers answers_;
  asio::io_context serving_;
};

}  // namespace

std::optional<std::filesystem::path> history_path() {
  auto home = platform::line_editor::home_directory();
  if (!home) return std::nullopt;
  return *home / ".orvane_history";
}

void InputQuit::quit() {
  std::lock_guard lock(mutex_);
  if (std::exchange(quit_, true)) return;
  // The quit request last: once the managers have it the program may end at any moment.
  if (editor_ != nullptr) {
    // Does not wait on a terminal that has stopped reading: a write to it that waits gives up
    // when the read is asked to end.
    editor_->end_terminal_reads();
    if (history_) {
      platform::line_editor::save_history_or_warn(editor_->history(), *history_, kLogTarget);
    }
    replies_->close();
  }
  repl::send_quit(command_tx_);
}

bool InputQuit::attach(platform::line_editor::Editor& editor,
                       std::optional<std::filesystem::path> history, ReplyWriter& replies) {
  std::lock_guard lock(mutex_);
  if (quit_) return false;
  editor_ = &editor;
  history_ = std::move(history);
  replies_ = &replies;
  return true;
}

bool InputQuit::add_to_history(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (quit_) return false;
  if (editor_ != nullptr) editor_->history().add(line);
  return true;
}

bool InputQuit::has_quit() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

void InputQuit::detach() {
  std::lock_guard lock(mutex_);
  editor_ = nullptr;
  replies_ = nullptr;
}

platform::Expected<void, std::string> stdin_handler(CommandSender command_tx,
                                                    platform::line_editor::Editor editor,
                                                    PromptSettings settings) {
  if (settings.history) {
    platform::line_editor::load_history_or_warn(editor.history(), *settings.history, kLogTarget);
  }
  auto quit = settings.quit ? settings.quit : std::make_shared<InputQuit>(command_tx);
  // Outlives the loop: the replies it queued are written before this returns.
  ReplyWriter replies(settings);
  if (!quit->attach(editor, settings.history, replies)) return {};
  struct Detach {
    InputQuit& quit;
    ~Detach() { quit.detach(); }
  } detach{*quit};
  auto ended = Prompt(command_tx, editor, settings, *quit, replies).run();
  if (!ended) return ended;
  quit->quit();
  return {};
}

platform::Expected<InputSide, std::string> InputSide::open(
    const AddressPlan& addresses, std::optional<asio::ip::tcp::acceptor> command_port,
    bool interactive) {
  InputSide side;
  if (!interactive) return side;
  if (addresses.tcp_in && command_port) {
    side.tcp_in_ = addresses.tcp_in;
    side.command_port_ = std::move(command_port);
    return side;
  }
  auto editor = platform::line_editor::Editor::open();
  if (!editor) return platform::unexpected(platform::fs::error_text(editor.error()));
  side.editor_.emplace(std::move(*editor));
  return side;
}

std::optional<platform::line_editor::Printer> InputSide::printer() const {
  if (!editor_) return std::nullopt;
  return editor_->printer();
}

void InputSide::start(CommandSender command_tx, bool pretty, std::shared_ptr<InputQuit> quit,
                      RepliesWatch replies, const asio::any_io_executor& executor,
                      const platform::runtime::BlockingExecutor& blocking) && {
  if (tcp_in_) {
    platform::runtime::spawn_detached(executor,
                                      standard::tcp_in_handler(std::move(*command_port_), *tcp_in_,
                                                               std::move(command_tx), pretty));
    return;
  }
  if (!editor_) return;
  PromptSettings settings{
      .pretty = pretty,
      .history = history_path(),
      .messages_between_writes_of = standard_error_shares_output() ? stdout : nullptr,
      .quit = std::move(quit),
      .replies_pending = std::move(replies.pending),
      .replies_progress = std::move(replies.progress),
      .replies_failure = std::move(replies.failure),
      .messages_watch = std::move(replies.messages)};
  asio::post(blocking, [command_tx = std::move(command_tx), editor = std::move(*editor_),
                        settings = std::move(settings)]() mutable {
    // Its result is read by nobody: the rest of the program learns of the end through quit.
    (void)stdin_handler(std::move(command_tx), std::move(editor), std::move(settings));
  });
}

}  // namespace orvane::app
