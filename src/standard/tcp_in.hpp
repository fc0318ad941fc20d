// The TCP command input: commands from a TCP client instead of the prompt.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <string>

#include "platform/net/socket_address.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/broadcast.hpp"
#include "repl/request.hpp"

namespace orvane::standard {

// Serves one client at a time on `listener`, already listening at `address` (others wait in
// the listen backlog). Each read of at most 512 bytes is one text, served as the prompt serves
// a line (`repl::serve_text`) once its trailing "\r", "\n" and NUL characters are cut; a UTF-8
// character cut at the end of a read is kept for the next one, and a read that is no UTF-8 is
// dropped with a warning. Parse errors and help texts are dropped; each reply is written back
// as JSON (pretty when `pretty`) with no delimiter. A client's turn ends when it closes, a
// read fails (a peer gone without a word fails its keep-alive), or a write of a reply takes
// nothing for kReplyTimeLimit. `quit` is passed on unanswered and closes the client and the
// listener: the result is success. A failure to accept is logged as an error and retried
// after 100 ms; a request that finds no receiver ends the task with `repl::kNoReceiverLeft`.
// Its result is read by nobody.
asio::awaitable<platform::Expected<void, std::string>> tcp_in_handler(
    asio::ip::tcp::acceptor listener, platform::net::SocketAddress address,
    platform::runtime::broadcast::Sender<repl::CommandRequest> command_tx, bool pretty);

// A client that takes none of a reply for this long loses its turn to the next.
inline constexpr std::chrono::seconds kReplyTimeLimit{10};

}  // namespace orvane::standard
