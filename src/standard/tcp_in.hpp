// The TCP command input: commands from a TCP client instead of the prompt.
//
// Not built yet: the task ends at once, without listening, with the error
// "TCP command input is not available yet" (which nobody reads); the commands of
// interactive mode cannot arrive this way until it exists.
#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "platform/net/socket_address.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/broadcast.hpp"
#include "repl/request.hpp"

namespace orvane::standard {

// Serves one client at a time on `address`, sending each of its commands on the command
// broadcast and writing every reply back (pretty JSON when `pretty`). Its result is read by
// nobody.
asio::awaitable<platform::Expected<void, std::string>> tcp_in_handler(
    platform::net::SocketAddress address,
    platform::runtime::broadcast::Sender<repl::CommandRequest> command_tx, bool pretty);

}  // namespace orvane::standard
