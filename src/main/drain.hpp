// The end of a run: the prompt's replies and the outputs finish writing while their readers
// keep taking bytes.
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "main/input.hpp"
#include "main/outputs.hpp"
#include "platform/fs/progress.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/mpsc.hpp"
#include "standard/stdout_failure.hpp"

namespace orvane::app {

// Waits until the prompt's replies are written (`replies_pending` closes then; `replies`
// counts the bytes taken and the replies not yet written) and every output in `outputs` has
// ended, each for as long as its reader keeps taking bytes, however slowly. The replies and
// the stdout output share one reader, standard output. What one whose reader has taken
// nothing for 2 s still holds is given up: a data output's loss is warned of ("{name}
// output: its reader took nothing for 2 s, dropping …"; an output that counts nothing is
// given 2 s); replies given up are the error ("{n} replies not written: standard output took
// nothing for 2 s"). Once everything has ended, a failure of standard output recorded in
// `stdout_failure` by any of its writers is the error too ("standard output failed", after
// "{n} replies not written: " when replies were lost to it, then its cause). While the
// replies wait behind a message on a standard error of its own (`messages.waiting`), which
// has a bound of its own, their reader is not the one that takes nothing. The prompt's
// messages that were not written are said last, as the log writer says its dropped lines
// ("{n} prompt messages dropped: standard error was not read"), without changing the result.
asio::awaitable<platform::Expected<void, std::string>> drain_outputs(
    platform::runtime::mpsc::Receiver<bool>& replies_pending,
    const platform::fs::WriteProgress& replies, const MessagesWatch& messages,
    std::vector<OutputHandle>& outputs, const standard::StdoutFailure& stdout_failure);

}  // namespace orvane::app
