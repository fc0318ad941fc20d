// The BLE link: connection over the Nordic UART service, one notification per read, one
// write without response per frame.
#include "transport/ble_device.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "platform/log/log.hpp"
#include "platform/runtime/select.hpp"

namespace orvane::transport {

namespace log = platform::log;
namespace bluez = platform::bluez;
namespace rt = platform::runtime;
using config::TransportError;
using platform::Expected;
using platform::unexpected;

namespace {

// Pauses around the subscription to the buttonless characteristic, as the device needs.
constexpr std::chrono::milliseconds kActivationPause{500};
// The one byte written to the buttonless characteristic to ask for the bootloader.
constexpr std::uint8_t kEnterBootloader = 0x01;
// The only answer `activate_bootloader` accepts; it is compared whole, so any other bytes or
// length give WriteFailed.
const Bytes kEnterBootloaderAnswer{0x20, 0x01, 0x01};

// The timer runs on the calling coroutine's executor, so the pause suspends the coroutine instead
// of blocking the thread.
asio::awaitable<void> pause_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Time for BlueZ to settle after a stale connection has been cleared.
constexpr std::chrono::milliseconds kStaleConnectionPause{500};

// A state that cannot be read counts as not connected, so such a device is neither checked for
// conflicts nor cleared as stale.
bool connected_now(const Peripheral& peripheral) {
  return peripheral.is_connected().value_or(false);
}

// Both `process_cause` and `loss_cause` give this same text, so a lost bus reads the same
// whichever path reports it.
constexpr std::string_view kBusLost = "lost the connection to the system bus";

// A failure that is the process's, not the device's: a connect it ends gives it as its
// whole reason.
std::optional<std::string> process_cause(const bluez::Error& error) {
  // A lost bus is reported with the fixed text, not the error's own message.
  if (error.kind() == bluez::Errc::bus_unavailable) {
    log::warn(kBleLogTarget, "Lost the connection to the system bus: {}", error.message());
    return std::string(kBusLost);
  }
  // Running out of descriptors keeps the error's message as the reason.
  if (error.kind() == bluez::Errc::limits_exceeded) {
    log::warn(kBleLogTarget, "No descriptor left for the device's notifications: {}",
              error.message());
    return error.message();
  }
  // Any other kind is left to the caller, which builds its own reason from the error.
  return std::nullopt;
}

}  // namespace

BleDevice::BleDevice(SharedBleManager manager, BleRegistry registry)
    : manager_(std::move(manager)), registry_(std::move(registry)) {}

// Awaiting the manager may create it; a failed creation is passed on unchanged and no link is
// made.
asio::awaitable<Expected<BleDevice, TransportError>> BleDevice::create(BleCentral& central) {
  auto manager = co_await central.manager();
  if (!manager) co_return unexpected(manager.error());
  co_return BleDevice(std::move(*manager), central.registry());
}

Expected<bluez::GattCharacteristic1, TransportError> BleDevice::find_nus_char(
    const Peripheral& peripheral) {
  if (auto tx = peripheral.find_characteristic(kNusTxUuid, bluez::gatt_property::notify))
    return std::move(*tx);
  // The target stays empty here: `setup_notifications` turns this error into its display text,
  // which `connect` then wraps again with its own target.
  return unexpected(TransportError::connection_failed("", "Device does not have NUS service"));
}

asio::awaitable<Expected<Peripheral, TransportError>> BleDevice::search(std::string handle) {
  // Taken before the manager's lock: the two are never held together.
  std::set<std::string> owned;
  if (handle.empty()) {
    auto registry = co_await registry_->read();
    // The set is copied so the read lock ends with this block; another link may register a device
    // before the search runs, so the copy can be stale.
    owned = *registry;
  }
  // The manager's lock is held through the whole search, so only one link searches at a time.
  auto manager = co_await manager_->lock();
  if (handle.empty()) co_return co_await manager->get_any_peripheral(std::move(owned));
  co_return co_await manager->get_peripheral(std::move(handle));
}

asio::awaitable<Expected<bluez::Notifications, std::string>> BleDevice::setup_notifications(
    Peripheral peripheral) {
  // Bounded by the central's services-resolved time-out.
  auto resolved = co_await peripheral.wait_services_resolved();
  if (!resolved) {
    // A process cause becomes the whole reason; otherwise the reason is the display text of a
    // connection failure with an empty target.
    if (auto cause = process_cause(resolved.error())) co_return unexpected(std::move(*cause));
    co_return unexpected(
        TransportError::connection_failed("", resolved.error().message()).display());
  }
  log::info(kBleLogTarget, "Services discovered");
  auto tx = find_nus_char(peripheral);
  if (!tx) co_return unexpected(tx.error().display());
  auto subscribed = co_await tx->subscribe();
  if (!subscribed) {
    // Neither the device nor a pairing request is to blame for these.
    if (auto cause = process_cause(subscribed.error())) co_return unexpected(std::move(*cause));
    log::info(kBleLogTarget, "Subscribe timed out (possible pairing request): {}",
              subscribed.error().message());
    // Every failure other than the two process causes becomes SubscribeTimeout, whatever the
    // error's kind.
    co_return unexpected(TransportError(TransportError::SubscribeTimeout).display());
  }
  log::info(kBleLogTarget, "Subscribed to notifications");
  co_return std::move(*subscribed);
}

asio::awaitable<Expected<BleDevice::Conflict, TransportError>> BleDevice::check_connection_conflict(
    Peripheral peripheral, std::string target) {
  if (!connected_now(peripheral)) co_return Conflict::none;
  const std::string identity = peripheral.identity();
  // This link's own device is recognised by identity, so connecting again to it is a no-op instead
  // of a refusal.
  if (peripheral_ && peripheral_->identity() == identity) {
    log::info(kBleLogTarget, "Self is already connected to requested handle, ignoring");
    co_return Conflict::self;
  }
  bool owned = false;
  {
    auto registry = co_await registry_->read();
    // The read lock is released at the end of the block, before logging or returning.
    owned = registry->contains(identity);
  }
  if (owned) {
    log::info(kBleLogTarget, "Another handler already uses this handle, cancelling");
    co_return unexpected(TransportError::connection_failed(std::move(target), "Already connected"));
  }
  // Connected but owned by no link counts as no conflict, so `connect` goes on to clear that
  // connection as stale.
  log::info(kBleLogTarget, "Already connected to device, but not in registry.");
  co_return Conflict::none;
}

asio::awaitable<void> BleDevice::clear_stale_connection(Peripheral peripheral) {
  if (!connected_now(peripheral)) co_return;
  log::info(kBleLogTarget, "Clearing stale connection before reconnecting");
  (void)co_await peripheral.disconnect();
  // The pause runs even when the disconnect failed, since its result is ignored.
  asio::steady_timer pause(co_await asio::this_coro::executor, kStaleConnectionPause);
  co_await pause.async_wait(asio::use_awaitable);
}

asio::awaitable<Expected<void, TransportError>> BleDevice::connect(
    std::optional<std::string> handle) {
  // An absent handle and an empty one are the same target: both take the search for any unowned
  // device.
  const std::string target = handle.value_or("");
  auto found = co_await search(target);
  if (!found) co_return unexpected(found.error());
  const Peripheral peripheral = *found;
  auto conflict = co_await check_connection_conflict(peripheral, target);
  if (!conflict) co_return unexpected(conflict.error());
  // Reconnecting to its own device returns success and leaves the link's stream, peripheral and
  // registry entry as they were.
  if (*conflict == Conflict::self) co_return Expected<void, TransportError>();
  co_await clear_stale_connection(peripheral);

  // Bounded by the central's connect time-out.
  auto connected = co_await peripheral.connect();
  if (!connected) {
    log::error(kBleLogTarget, "Error connecting to device: {}", connected.error().message());
    // A process cause replaces the error's message as the failure's reason.
    auto cause = process_cause(connected.error()).value_or(connected.error().message());
    co_return unexpected(TransportError::connection_failed(target, std::move(cause)));
  }
  auto stream = co_await setup_notifications(peripheral);
  // A failed subscription disconnects the device again, so a failed connect does not leave it
  // connected.
  if (!stream) {
    (void)co_await peripheral.disconnect();
    co_return unexpected(TransportError::connection_failed(target, std::move(stream.error())));
  }
  // The link's state is set only after connection and subscription both succeeded, and the
  // registry entry is added last, so a failed connect never registers the device.
  frames_ = std::move(stream->values);
  frames_loss_ = std::move(stream->loss);
  peripheral_ = peripheral;
  {
    auto registry = co_await registry_->write();
    registry->insert(peripheral.identity());
  }
  co_return Expected<void, TransportError>();
}

asio::awaitable<void> BleDevice::disconnect() {
  // The registry entry is removed before the device is disconnected; the disconnect's result is
  // ignored.
  if (peripheral_) {
    const Peripheral peripheral = *peripheral_;
    {
      auto registry = co_await registry_->write();
      registry->erase(peripheral.identity());
    }
    (void)co_await peripheral.disconnect();
  }
  // The stream, loss record and peripheral are reset even without a peripheral, so calling this
  // again does no harm.
  frames_ = closed_frames();
  frames_loss_.reset();
  peripheral_.reset();
}

asio::awaitable<bool> BleDevice::is_connected() {
  // Besides answering, this releases a link whose device has gone, so calling it changes state.
  if (peripheral_ && connected_now(*peripheral_)) co_return true;
  // A link that has lost its device gives up its registry entry, stream and peripheral.
  co_await disconnect();
  co_return false;
}

asio::awaitable<Expected<void, TransportError>> BleDevice::write(Bytes bytes) {
  // The check itself may disconnect a link whose device has gone, before Disconnected is returned.
  if (!co_await is_connected()) co_return unexpected(TransportError(TransportError::Disconnected));
  // Looked up by UUID alone, at every write.
  const auto rx = peripheral_->find_characteristic(kNusRxUuid);
  if (!rx) {
    log::error(kBleLogTarget, "NUS RX characteristic not found");
    co_return unexpected(TransportError(TransportError::WriteFailed));
  }
  // A command write gets no response; a failed one tears the link down and is reported as
  // Disconnected rather than WriteFailed.
  auto written = co_await rx->write_value(std::move(bytes), bluez::WriteType::command);
  if (!written) {
    log::error(kBleLogTarget, "BLE write failed: {}", written.error().message());
    co_await disconnect();
    co_return unexpected(TransportError(TransportError::Disconnected));
  }
  co_return Expected<void, TransportError>();
}

std::optional<std::string> BleDevice::loss_cause() const {
  // A link without a peripheral reports no cause. Bus loss is checked first, then BlueZ leaving
  // the bus, then the end of TX's notifications.
  if (!peripheral_) return std::nullopt;
  if (peripheral_->bus_lost()) return std::string(kBusLost);
  if (!peripheral_->service_available()) return std::string("BlueZ left the system bus");
  if (frames_loss_) return frames_loss_->cause();
  return std::nullopt;
}

asio::awaitable<Expected<Bytes, TransportError>> BleDevice::read() {
  // Only a missing peripheral is checked here; a link whose device has gone reads from its stream,
  // whose end `receive_frame` reports.
  if (!peripheral_) co_return unexpected(TransportError(TransportError::Disconnected));
  co_return co_await receive_frame(frames_);
}

asio::awaitable<Expected<std::string, TransportError>> BleDevice::activate_bootloader(
    BleDevice link) {
  if (!co_await link.is_connected())
    co_return unexpected(TransportError(TransportError::Disconnected));
  // Found by UUID alone, with no property required.
  const auto buttonless = link.peripheral_->find_characteristic(kButtonlessDfuUuid);
  if (!buttonless) co_return unexpected(TransportError(TransportError::DeviceNotFound));
  co_await pause_for(kActivationPause);
  // The subscription is started and then awaited, and yields its own stream of answers.
  auto subscribing = buttonless->subscribe();
  auto answers = co_await std::move(subscribing);
  if (!answers) {
    co_return unexpected(TransportError::connection_failed("DFU", answers.error().message()));
  }
  co_await pause_for(kActivationPause);
  // From here on the first notification of either characteristic is the answer, as on a
  // stream of all the peripheral's notifications taken now: TX's earlier frames are not.
  while (link.frames_.try_recv()) {
  }
  log::debug(kBleLogTarget, "Activating DFU mode with local name: {}", kBootloaderName);
  auto writing = buttonless->write_value(Bytes{kEnterBootloader}, bluez::WriteType::request);
  if (!co_await std::move(writing))
    co_return unexpected(TransportError(TransportError::WriteFailed));

  asio::steady_timer deadline(co_await asio::this_coro::executor, kActivationAnswerTimeout);
  // Three waits are raced: an answer on the buttonless characteristic, a frame on TX, and the
  // deadline.
  auto answer_branch = answers->values.async_recv(asio::experimental::deferred);
  auto frame_branch = link.frames_.async_recv(asio::experimental::deferred);
  auto time_out = deadline.async_wait(asio::experimental::as_tuple(asio::experimental::deferred));
  auto selected =
      co_await rt::select(std::move(answer_branch), std::move(frame_branch), std::move(time_out));
  auto& [answer, frame, waited] = selected.results;
  (void)waited;
  std::optional<Bytes> value;
  // The first answer or frame branch in completion order that holds a value wins; a finished
  // deadline alone leaves `value` empty.
  for (const std::size_t branch : selected.order) {
    if (value) break;
    if (branch == 0 && answer) value = std::move(*answer);
    if (branch == 1 && frame) value = std::move(*frame);
  }
  // ReadFailed covers the deadline passing and both receives ending without a value.
  if (!value) co_return unexpected(TransportError(TransportError::ReadFailed));
  log::info(kBleLogTarget, "Start DFU response: [{}]", fmt::join(*value, ", "));
  if (*value != kEnterBootloaderAnswer)
    co_return unexpected(TransportError(TransportError::WriteFailed));
  co_return std::string(kBootloaderName);
}

asio::awaitable<std::optional<DeviceDescriptor>> BleDevice::get_descriptor() {
  if (!peripheral_) co_return std::nullopt;
  // The properties are read again on every call, so the descriptor reflects the peripheral's
  // current state.
  auto properties = peripheral_->properties();
  if (!properties) co_return std::nullopt;
  DeviceDescriptor descriptor;
  descriptor.name = properties->name.value_or("");
  // An address that does not parse as one is kept as it came.
  descriptor.id = canonical_address(properties->address).value_or(properties->address);
  const auto it = properties->service_data.find(std::string(kServiceDataUuid));
  if (it != properties->service_data.end()) {
    // A payload that does not parse leaves `service_data` empty, so `resolve_device_id` falls back
    // to the address.
    descriptor.service_data = ServiceData::try_from_bytes(it->second);
    if (descriptor.service_data) {
      log::info(kBleLogTarget, "Found Vexo service data: {}",
                descriptor.service_data->generic_name);
    } else {
      log::info(kBleLogTarget, "Found Vexo service data in error state (empty/null payload): {}",
                it->second);
    }
  }
  co_return descriptor;
}

}  // namespace orvane::transport
