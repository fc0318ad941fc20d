#include "repl/request.hpp"

#include <mutex>
#include <optional>

namespace orvane::repl {

// Armed while it holds the sending end; spent from the first answer on. When the last copy
// of the request lets go of an armed slot, the sending end goes with it and the creator's
// receiver reports `closed`.
struct CommandRequest::Slot {
  // Held only to swap the sending end out, never across a send or a wait, so an answer is
  // never held up. A try-lock would be no better: it may fail spuriously and lose the only
  // answer.
  std::mutex mutex;
  std::optional<platform::runtime::oneshot::Sender<UserResponse>> sender;
};

CommandRequest::CommandRequest(UserCommand command, std::shared_ptr<Slot> slot)
    : command_(std::move(command)), response_tx_(std::move(slot)) {}

std::pair<CommandRequest, ReplyReceiver> CommandRequest::create(UserCommand command) {
  auto [sender, receiver] = platform::runtime::oneshot::channel<UserResponse>();
  auto slot = std::make_shared<Slot>();
  slot->sender.emplace(std::move(sender));
  return {CommandRequest(std::move(command), std::move(slot)), std::move(receiver)};
}

bool CommandRequest::respond(UserResponse response) const {
  if (!response_tx_) return false;
  std::optional<platform::runtime::oneshot::Sender<UserResponse>> sender;
  {
    std::lock_guard lock(response_tx_->mutex);
    sender.swap(response_tx_->sender);
  }
  if (!sender) return false;
  // A creator that stopped waiting makes the send fail; the reply is dropped.
  (void)sender->send(std::move(response));
  return true;
}

}  // namespace orvane::repl
