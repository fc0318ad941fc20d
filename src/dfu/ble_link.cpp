/*
 * Adapts a BlueZ peripheral to the DFU link. create connects the peripheral, waits until its
 * services are resolved, looks up the control point and packet characteristics, and subscribes to
 * the control point before the transport exists, so no notification is missed. write then sends
 * each encoded request to one of the two characteristics.
 */
#include "dfu/ble_link.hpp"

#include <utility>

#include "dfu/protocol.hpp"

namespace orvane::dfu {

namespace bluez = platform::bluez;
using platform::Expected;
using platform::unexpected;

asio::awaitable<Expected<std::unique_ptr<BleDfuTransport>, std::string>> BleDfuTransport::create(
    bluez::Device1 peripheral) {
  auto connecting = peripheral.connect();
  auto connected = co_await std::move(connecting);
  if (!connected) co_return unexpected(connected.error().message());
  auto resolving = peripheral.wait_services_resolved();
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return unexpected(resolved.error().message());
  // The lookups run only after service resolution has completed; each missing characteristic ends
  // creation with its own message.
  auto control = peripheral.find_characteristic(kControlPointUuid);
  if (!control) co_return unexpected(std::string("DFU control characteristic not found on target"));
  auto packet = peripheral.find_characteristic(kPacketUuid);
  if (!packet) co_return unexpected(std::string("DFU packet characteristic not found on target"));
  auto subscribing = control->subscribe();
  auto notifications = co_await std::move(subscribing);
  if (!notifications) co_return unexpected(notifications.error().message());
  co_return std::unique_ptr<BleDfuTransport>(
      new BleDfuTransport(std::move(peripheral), std::move(*control), std::move(*packet),
                          std::move(notifications->values)));
}

asio::awaitable<Expected<std::size_t, std::string>> BleDfuTransport::write(Bytes request) {
  const bool object_data =
      !request.empty() && request.front() == static_cast<std::uint8_t>(protocol::OpCode::Write);
  // The returned count leaves out the stripped opcode: a 21-byte Write request hands 20 bytes to
  // the packet characteristic and returns 20.
  const std::size_t count = object_data ? request.size() - 1 : request.size();
  if (object_data) request.erase(request.begin());
  const auto& target = object_data ? packet_ : control_;
  auto writing = target.write_value(
      std::move(request), object_data ? bluez::WriteType::command : bluez::WriteType::request);
  auto written = co_await std::move(writing);
  if (!written) co_return unexpected(written.error().message());
  co_return count;
}

}  // namespace orvane::dfu
