// The object protocol over one DFU link: sets up the exchange with the bootloader, then
// sends the init packet as one command object and the firmware image as data objects,
// each checked against the device's CRC-32 before the device is told to execute it.
//
// The first failure ends an operation: nothing is retried, no object after a failed one is
// executed, and the device is left as it is (it restarts itself after a minute without
// activity).
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "dfu/link.hpp"
#include "dfu/protocol.hpp"
#include "platform/result/expected.hpp"

namespace orvane::dfu {

inline constexpr std::string_view kDfuLogTarget = "orvane::dfu";

class BootloaderConnection {
 public:
  static constexpr std::uint16_t kDefaultMtu = 240;
  static constexpr std::uint16_t kReceiptInterval = 2;
  static constexpr std::uint8_t kProtocolVersion = 1;

  // Asks the device for its protocol version (1 when it cannot tell), sets the packet
  // receipt interval to 2 and takes the device's MTU (240 when it cannot tell). On error
  // the link is released.
  static asio::awaitable<platform::Expected<BootloaderConnection, std::string>> create(
      std::unique_ptr<DfuLink> link);

  // The init packet as one command object.
  asio::awaitable<platform::Expected<void, std::string>> send_init_packet(
      std::span<const std::uint8_t> init_packet);
  // The image as data objects of the device's maximum object size; with `show_progress` a
  // bar on standard error counts the objects.
  asio::awaitable<platform::Expected<void, std::string>> send_firmware(
      std::span<const std::uint8_t> firmware, bool show_progress);

  std::uint16_t mtu() const { return mtu_; }

  // The CRC-32 of `data` continued from `initial` (the CRC-32 of the bytes before it) when
  // it equals `device_crc`; "crc failed: expected {computed} - received {device_crc}"
  // otherwise.
  static platform::Expected<std::uint32_t, std::string> check_crc(
      std::span<const std::uint8_t> data, std::uint32_t device_crc, std::uint32_t initial);

 private:
  explicit BootloaderConnection(std::unique_ptr<DfuLink> link) : link_(std::move(link)) {}

  asio::awaitable<platform::Expected<void, std::string>> request(protocol::Bytes bytes);
  template <class Request>
  asio::awaitable<platform::Expected<typename Request::Response, std::string>> request_response(
      Request request);
  asio::awaitable<platform::Expected<void, std::string>> stream_object_data(
      std::span<const std::uint8_t> data);
  // Create, stream, compare the device's CRC with ours continued from `crc`, execute.
  asio::awaitable<platform::Expected<std::uint32_t, std::string>> send_object(
      protocol::ObjectType type, std::span<const std::uint8_t> data, std::uint32_t crc);

  std::unique_ptr<DfuLink> link_;
  std::uint16_t mtu_ = kDefaultMtu;
  std::uint16_t receipt_interval_ = 0;
};

}  // namespace orvane::dfu
