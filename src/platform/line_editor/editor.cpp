#include "platform/line_editor/editor.hpp"

#include <unistd.h>

#include "platform/line_editor/plain_reader.hpp"
#include "platform/line_editor/print_channel.hpp"
#include "platform/line_editor/readline_terminal.hpp"

namespace platform::line_editor {

struct Editor::Impl {
  History history;
  std::optional<detail::PlainReader> plain;
  std::unique_ptr<detail::ReadlineTerminal> terminal;
  std::shared_ptr<detail::PrintChannel> channel;

  ~Impl() {
    // A read still running on another thread ends, and restores the terminal, first.
    if (channel) channel->close();
  }
};

Expected<Editor, std::error_code> Editor::open(Streams streams) {
  auto impl = std::make_unique<Impl>();
  if (::isatty(streams.input) != 1 || ::isatty(streams.output) != 1) {
    impl->plain.emplace(streams.input);
    return Editor(std::move(impl));
  }
  auto channel = detail::PrintChannel::open(streams.output);
  if (!channel) return unexpected(channel.error());
  auto terminal = detail::ReadlineTerminal::open(streams.input, streams.output);
  if (!terminal) return unexpected(terminal.error());
  impl->channel = std::move(*channel);
  impl->terminal = std::move(*terminal);
  return Editor(std::move(impl));
}

Editor::Editor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Editor::Editor(Editor&&) noexcept = default;
Editor& Editor::operator=(Editor&&) noexcept = default;
Editor::~Editor() = default;

bool Editor::is_terminal() const { return impl_->terminal != nullptr; }

std::optional<Printer> Editor::printer() const {
  if (!impl_->channel) return std::nullopt;
  return Printer(impl_->channel);
}

Expected<ReadResult, std::error_code> Editor::read_line(std::string_view prompt) {
  if (impl_->terminal) return impl_->terminal->read_line(prompt, impl_->history, impl_->channel);
  return impl_->plain->read_line();
}

History& Editor::history() { return impl_->history; }
const History& Editor::history() const { return impl_->history; }

}  // namespace platform::line_editor
