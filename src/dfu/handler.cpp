/*
 * Runs a whole BLE firmware update as a chain of steps, each returning a text error that run_dfu
 * passes on unchanged. The steps are: find the name the bootloader advertises under (activating
 * the bootloader unless resuming), search for that peripheral and open a DFU transport on it, set
 * up the bootloader connection over that transport, then send the init packet followed by the
 * firmware image. Each step's output is moved into the next. The package stays in run_dfu's frame
 * while its bytes are streamed from spans into it.
 */
#include "dfu/handler.hpp"

#include <utility>

#include "config/error.hpp"
#include "dfu/ble_link.hpp"
#include "dfu/bootloader.hpp"
#include "platform/log/log.hpp"
#include "transport/ble_device.hpp"

namespace orvane::dfu {

namespace log = platform::log;
using platform::Expected;
using platform::unexpected;

namespace {

using Step = Expected<void, std::string>;

// The name the bootloader will advertise under: the handle itself when resuming, else the
// name the activated device reports.
asio::awaitable<Expected<std::string, std::string>> resolve_device_handle(
    transport::BleCentral& ble, const std::string& handle, bool resume) {
  if (resume) {
    log::warn(kHandlerLogTarget,
              "Resuming DFU using handle '{}' (skipping bootloader activation). The device must "
              "already be advertising as `DfuTarg`.",
              handle);
    // Resuming takes the handle as given: no connection is made, and the handle itself becomes the
    // search target.
    co_return handle;
  }
  log::info(kHandlerLogTarget, "Activating bootloader for {}...", handle);
  auto creating = transport::BleDevice::create(ble);
  auto link = co_await std::move(creating);
  if (!link)
    co_return unexpected(fmt::format("BLE adapter unavailable: {}", link.error().display()));
  auto connecting = link->connect(handle);
  auto connected = co_await std::move(connecting);
  if (!connected) {
    co_return unexpected(
        fmt::format("Failed to connect to device: {}", connected.error().display()));
  }
  // Activation consumes the connected link; the name it returns is what the bootloader is searched
  // under next.
  auto activating = transport::BleDevice::activate_bootloader(std::move(*link));
  auto name = co_await std::move(activating);
  if (!name) {
    co_return unexpected(fmt::format("Unable to activate bootloader: {}", name.error().display()));
  }
  log::info(kHandlerLogTarget, "Bootloader activated; reconnecting to DFU target '{}'...", *name);
  co_return std::move(*name);
}

asio::awaitable<Expected<transport::Peripheral, config::TransportError>> search_target(
    transport::SharedBleManager manager, std::string target) {
  // The lock stays held while the search runs, since `locked` lives until this coroutine returns.
  auto locking = manager->lock();
  auto locked = co_await std::move(locking);
  // An empty target searches for any peripheral instead of a named one.
  if (target.empty()) {
    auto searching = locked->get_any_peripheral({});
    co_return co_await std::move(searching);
  }
  auto searching = locked->get_peripheral(std::move(target));
  co_return co_await std::move(searching);
}

asio::awaitable<Expected<std::unique_ptr<BleDfuTransport>, std::string>> connect_to_dfu_target(
    transport::BleCentral& ble, std::string target) {
  auto getting = ble.manager();
  auto manager = co_await std::move(getting);
  if (!manager) {
    co_return unexpected(fmt::format("BLE adapter unavailable: {}", manager.error().display()));
  }
  auto searching = search_target(std::move(*manager), std::move(target));
  auto found = co_await std::move(searching);
  if (!found) {
    co_return unexpected(
        fmt::format("Failed to connect to DFU target: {}", found.error().display()));
  }
  log::info(kHandlerLogTarget, "Creating target handle...");
  // The found peripheral is handed to the transport, which connects it and subscribes to the
  // control point.
  auto opening = BleDfuTransport::create(std::move(*found));
  auto link = co_await std::move(opening);
  if (!link) co_return unexpected(fmt::format("Failed to create DFU transport: {}", link.error()));
  log::info(kHandlerLogTarget, "Connected to DFU target. Starting DFU process...");
  co_return std::move(*link);
}

asio::awaitable<Expected<BootloaderConnection, std::string>> setup_bootloader_connection(
    std::unique_ptr<BleDfuTransport> link) {
  log::info(kHandlerLogTarget, "Creating bootloader handle...");
  auto creating = BootloaderConnection::create(std::move(link));
  auto connection = co_await std::move(creating);
  if (!connection) {
    // The error text from BootloaderConnection::create is dropped here; only this fixed message
    // reaches the caller.
    co_return unexpected(std::string(
        "DFU Process failed during initialization. Device should reboot after ~1 minute of "
        "inactivity."));
  }
  log::info(kHandlerLogTarget, "Bootloader handle created.");
  co_return std::move(*connection);
}

asio::awaitable<Step> send_firmware_data(BootloaderConnection& connection,
                                         const DfuPackage& package, bool progress) {
  log::info(kHandlerLogTarget, "Sending firmware...");
  auto sending_init = connection.send_init_packet(package.init_packet);
  // The image is sent only after the init packet succeeded; a failure in either phase is logged as
  // two warnings and returned with its own prefix.
  if (auto sent = co_await std::move(sending_init); !sent) {
    log::warn(kHandlerLogTarget, "DFU Process failed during initialization: {}", sent.error());
    log::warn(kHandlerLogTarget, "Device will reboot after ~1 minute of inactivity.");
    co_return unexpected(fmt::format("Failed to send initialization packet: {}", sent.error()));
  }
  auto sending_image = connection.send_firmware(package.firmware, progress);
  if (auto sent = co_await std::move(sending_image); !sent) {
    log::warn(kHandlerLogTarget, "DFU Process failed during image transmission: {}", sent.error());
    log::warn(kHandlerLogTarget, "Device will reboot after ~1 minute of inactivity.");
    co_return unexpected(fmt::format("Failed to send firmware image: {}", sent.error()));
  }
  co_return Step();
}

}  // namespace

asio::awaitable<Expected<void, std::string>> run_dfu(transport::BleCentral& ble, DfuPackage package,
                                                     std::string handle, bool resume,
                                                     bool progress) {
  log::info(kHandlerLogTarget, "Starting firmware upgrade procedure...");
  // Every step ends the update on its first error, which already names the failing step, so that
  // error is returned as is.
  auto resolving = resolve_device_handle(ble, handle, resume);
  auto target = co_await std::move(resolving);
  if (!target) co_return unexpected(std::move(target).error());
  auto connecting = connect_to_dfu_target(ble, std::move(*target));
  auto link = co_await std::move(connecting);
  if (!link) co_return unexpected(std::move(link).error());
  // Ownership of the transport moves into the bootloader connection, which holds it for the rest
  // of the update.
  auto setting_up = setup_bootloader_connection(std::move(*link));
  auto connection = co_await std::move(setting_up);
  if (!connection) co_return unexpected(std::move(connection).error());
  auto sending = send_firmware_data(*connection, package, progress);
  if (auto sent = co_await std::move(sending); !sent) co_return unexpected(std::move(sent).error());
  log::info(kHandlerLogTarget, "DFU completed successfully!");
  co_return Step();
}

}  // namespace orvane::dfu
