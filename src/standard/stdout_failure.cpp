/*
 * Records the first standard-output write failure that is not a disconnect, exactly once across
 * threads.
 */
#include "standard/stdout_failure.hpp"

#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"

namespace orvane::standard {

bool StdoutFailure::record(std::error_code error, std::string_view target) {
  if (error == std::errc::broken_pipe || error == std::errc::connection_reset) return false;
  // Only the first caller through the exchange stores the cause and logs it. Later callers just
  // return true.
  if (claimed_.exchange(true, std::memory_order_acq_rel)) return true;
  cause_ = error;
  // The release store after writing `cause_` lets an acquiring `failed()` see the cause.
  failed_.store(true, std::memory_order_release);
  platform::log::error(target, "stdout write failed: {}; nothing more goes to standard output",
                       platform::fs::error_text(error));
  return true;
}

}  // namespace orvane::standard
