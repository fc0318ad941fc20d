// The stdout output: every packet as one JSON document on standard output, or above the
// line being edited when the prompt's printer is there.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "device/packets.hpp"
#include "platform/fs/progress.hpp"
#include "platform/line_editor/printer.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/broadcast.hpp"
#include "platform/runtime/runtime.hpp"
#include "standard/stdout_failure.hpp"

namespace orvane::standard {

// Until the data broadcast closes: each packet's document (pretty JSON when `pretty`) goes
// to `printer` without a line end, or, without a printer, to `out` followed by "\n", the
// documents of a burst in one write. Every write and print runs on `blocking`; the loop waits
// on the broadcast. `progress` counts the bytes taken and the documents being written.
// Lag: warn "stdout output lagged, dropped {} packets"; documents a terminal that has stopped
// reading does not take are dropped and told the same way. A failed print warns "stdout
// printer failed: {}", a write that meets a broken pipe or a reset "stdout write failed: {}";
// any other failed write is `out`'s failure, recorded in `failure` (shared with the other
// writers of `out`; none: a private one), which says it at error level. Either ends the
// output (with success: nobody reads the result), as does a failure another writer of `out`
// recorded.
asio::awaitable<platform::Expected<void, std::string>> stdout_handler(
    platform::runtime::broadcast::Receiver<device::DataPacket> receiver, bool pretty,
    std::optional<platform::line_editor::Printer> printer,
    platform::runtime::BlockingExecutor blocking, std::FILE* out = stdout,
    std::shared_ptr<platform::fs::WriteProgress> progress = nullptr,
    std::shared_ptr<StdoutFailure> failure = nullptr);

}  // namespace orvane::standard
