// `CommandRequest`: one command on its way to whoever serves it, with the slot through which
// exactly one reply goes back to the request's creator.
//
// Copies of a request share its reply slot: the command broadcast hands every manager a
// copy, and a manager may pass its copy on to a session. The first answer through any copy
// is delivered; later answers are dropped without a word. When every copy is gone and
// nobody answered, the creator's receiver reports `closed` ("no reply") instead of waiting
// for ever; while some holder keeps a copy, the creator keeps waiting, without a time limit.
//
//   auto [request, reply] = CommandRequest::create(command);
//   command_tx.send(std::move(request));
//   auto answer = co_await reply.recv();   // in a coroutine
//   auto answer = reply.blocking_recv();   // on a plain thread (the prompt)
//   // answer: the UserResponse, or RecvError::closed() when nobody answered
#pragma once

#include <memory>
#include <utility>

#include "platform/runtime/oneshot.hpp"
#include "repl/commands.hpp"
#include "repl/response.hpp"

namespace orvane::repl {

// The creator's end of a request's reply slot. Its receives yield the reply, or `closed`
// once every copy of the request is gone unanswered.
using ReplyReceiver = platform::runtime::oneshot::Receiver<UserResponse>;

class CommandRequest {
 public:
  // A request for `command` whose slot is armed, and the receiver of its one reply.
  static std::pair<CommandRequest, ReplyReceiver> create(UserCommand command);

  // Answers the request unless it has been answered already, through this or any other
  // copy. Never suspends, so it may be called from any thread or task, also from plain code
  // inside a loop. True when this answer was the first and so the one the slot took (even
  // if the creator has stopped waiting and it is dropped); false when another answer came
  // first or this copy was moved from.
  bool respond(UserResponse response) const;

  const UserCommand& command() const { return command_; }

 private:
  struct Slot;
  CommandRequest(UserCommand command, std::shared_ptr<Slot> slot);

  UserCommand command_;
  std::shared_ptr<Slot> response_tx_;  // shared by every copy
};

}  // namespace orvane::repl
