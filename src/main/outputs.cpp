#include "main/outputs.hpp"

#include <utility>

#include "lsl/library.hpp"
#include "lsl/manager.hpp"
#include "main/log_target.hpp"
#include "platform/log/log.hpp"

namespace orvane::app {

platform::Expected<std::vector<OutputHandle>, std::string> setup_output_handlers(
    const repl::BridgeCli& cli, const AddressPlan& addresses, bool pretty,
    const AppChannels& channels, std::optional<platform::line_editor::Printer> printer,
    platform::runtime::watch::Receiver shutdown_rx, const asio::any_io_executor& executor) {
  std::vector<OutputHandle> handles;
  if (cli.lsl) {
    // Loaded before any output starts, so a machine without liblsl ends start-up here.
    auto api = lsl::load();
    if (!api) return platform::unexpected("failed to load liblsl: " + api.error());
    lsl::LslManager manager(channels.config_registry, **api);
    handles.push_back(platform::runtime::spawn(
        executor, lsl::setup_lsl_output(std::move(manager), channels.data_rx.resubscribe())));
  }
  // The outputs themselves are not built yet; until then none is started, the printer and
  // the shutdown receiver are dropped here, and the data broadcast has no consumer.
  (void)cli;
  (void)addresses;
  (void)pretty;
  (void)channels;
  (void)printer;
  (void)shutdown_rx;
  (void)executor;

  platform::log::debug(kLogTarget, "Output handlers setup complete with {} handles",
                       handles.size());
  return handles;
}

}  // namespace orvane::app
