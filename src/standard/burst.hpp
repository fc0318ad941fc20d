// The packets that arrive together leave together: an output that took one packet also takes
// those already waiting behind it, as newline-ended documents for one write. One write and
// one wake-up of the reader per burst, rather than per packet, is what lets an output keep
// up with many devices at once.
#pragma once

#include <cstddef>
#include <string>

#include "device/packets.hpp"
#include "platform/json/writer.hpp"
#include "platform/runtime/broadcast.hpp"
#include "platform/runtime/lag.hpp"

namespace orvane::standard {

// Enough documents for one write to carry a burst, few enough that the first never waits
// long behind the rest.
inline constexpr std::size_t kBurstBytes = 64 * 1024;

// The most packets a task handles in one turn before it lets the worker serve the others.
inline constexpr std::size_t kPacketsPerTurn = 64;

// Appends to `lines` the documents of the packets already waiting in `receiver` (past any
// lag, told to `on_lag`), each followed by "\n", until `lines` holds about `burst_bytes`.
// Returns the number of documents appended.
template <class OnLag>
std::size_t append_waiting(std::string& lines,
                           platform::runtime::broadcast::Receiver<device::DataPacket>& receiver,
                           platform::json::Layout layout, OnLag&& on_lag,
                           std::size_t burst_bytes = kBurstBytes) {
  std::size_t documents = 0;
  for (; lines.size() < burst_bytes; ++documents) {
    auto more = platform::runtime::try_recv_past_lags(receiver, on_lag);
    if (!more) break;
    lines += device::to_json(*more, layout);
    lines.push_back('\n');
  }
  return documents;
}

// `lines` becomes `first`'s document and those of the packets already waiting in `receiver`
// (past any lag, told to `on_lag`), each followed by "\n", until about `burst_bytes`. The
// caller keeps `lines` from one burst to the next: its room is made once. Returns the number
// of documents.
template <class OnLag>
std::size_t take_burst(std::string& lines, const device::DataPacket& first,
                       platform::runtime::broadcast::Receiver<device::DataPacket>& receiver,
                       platform::json::Layout layout, OnLag&& on_lag,
                       std::size_t burst_bytes = kBurstBytes) {
  lines.clear();
  lines += device::to_json(first, layout);
  lines.push_back('\n');
  return 1 + append_waiting(lines, receiver, layout, on_lag, burst_bytes);
}

}  // namespace orvane::standard
