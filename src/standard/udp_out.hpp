// The UDP sender: every packet as one datagram holding its JSON document, to one target.
#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "device/packets.hpp"
#include "platform/net/socket_address.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/broadcast.hpp"

namespace orvane::standard {

// Sends from a socket bound to the any-address of the target's family with a port the
// system chooses (an IPv4 socket cannot reach an IPv6 target), until the broadcast closes:
// warn "Channel closed, exiting.". A failed send warns "UDP output send failed: {}" and the
// packet is dropped; lag warns "UDP output lagged, dropped {} packets". A socket that cannot
// be bound ends the task with the cause, after the error record
// "UDP output cannot bind {}: {}".
asio::awaitable<platform::Expected<void, std::string>> udp_out_handler(
    platform::net::SocketAddress target,
    platform::runtime::broadcast::Receiver<device::DataPacket> receiver, bool pretty);

}  // namespace orvane::standard
