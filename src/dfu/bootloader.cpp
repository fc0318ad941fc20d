/*
 * Drives the bootloader's object exchange over a DfuLink. create negotiates the version, the
 * receipt interval and the MTU. Every later request goes through request, which logs and writes;
 * request_response also reads one notification of at most mtu_ bytes and parses it as that
 * request's response. send_object runs create, stream, CRC check and execute for one object, and
 * send_firmware carries the returned CRC from object to object, so each check covers every image
 * byte sent so far. All steps share the link, the MTU and the receipt interval, and they run one
 * after another.
 */
#include "dfu/bootloader.hpp"

#include <unistd.h>
#include <zlib.h>

#include <optional>
#include <utility>

#include "platform/log/log.hpp"
#include "platform/progress/bar.hpp"
#include "platform/text/debug_form.hpp"

namespace orvane::dfu {

namespace log = platform::log;
using platform::Expected;
using platform::unexpected;
using protocol::ObjectType;

namespace {

std::string bytes_debug(const Bytes& bytes) {
  std::string out;
  platform::text::append_debug(out, bytes);
  return out;
}

// Continues zlib's CRC-32 from `initial` in slices of at most 2^30 bytes so each length fits
// zlib's uInt: 3 GiB of data takes three calls, each fed the previous result.
std::uint32_t crc32_of(std::span<const std::uint8_t> data, std::uint32_t initial) {
  // zlib takes at most a uInt per call.
  uLong crc = initial;
  while (!data.empty()) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(data.size(), 1U << 30));
    crc = ::crc32(crc, data.data(), n);
    data = data.subspan(n);
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace

asio::awaitable<Expected<BootloaderConnection, std::string>> BootloaderConnection::create(
    std::unique_ptr<DfuLink> link) {
  BootloaderConnection connection(std::move(link));

  // A device that cannot tell its version speaks the first one.
  auto asked = connection.request_response(protocol::ProtocolVersionRequest{});
  auto version = co_await std::move(asked);
  // A failed version request counts as version 1, so a device is refused only when it answers with
  // another number.
  const std::uint8_t spoken = version ? *version : kProtocolVersion;
  if (spoken != kProtocolVersion) {
    co_return unexpected(fmt::format("device reports protocol version {}, we only support {}",
                                     spoken, kProtocolVersion));
  }

  auto set = connection.request_response(protocol::SetPrnRequest{kReceiptInterval});
  auto receipts = co_await std::move(set);
  if (!receipts) co_return unexpected(std::move(receipts).error());
  // Stored only after the device accepted it; while it is 0, stream_object_data reads no receipts.
  connection.receipt_interval_ = kReceiptInterval;

  auto get = connection.request_response(protocol::MtuGetRequest{});
  auto mtu = co_await std::move(get);
  // The requests above were already read with the default 240-byte capacity, since mtu_ starts
  // there; a failed MTU request keeps 240.
  const std::uint16_t used = mtu ? *mtu : kDefaultMtu;
  log::debug(kDfuLogTarget, "MTU = {} Bytes", used);
  connection.mtu_ = used;
  co_return std::move(connection);
}

asio::awaitable<Expected<void, std::string>> BootloaderConnection::request(protocol::Bytes bytes) {
  if (log::enabled(log::Level::Trace)) {
    log::write(log::Level::Trace, kDfuLogTarget, "--> " + bytes_debug(bytes));
  }
  // The byte count the link reports is not used; only its failure matters.
  auto write = link_->write(std::move(bytes));
  auto written = co_await std::move(write);
  if (!written) {
    co_return unexpected(fmt::format("error while writing to transport: {}", written.error()));
  }
  co_return Expected<void, std::string>();
}

template <class Request>
asio::awaitable<Expected<typename Request::Response, std::string>>
BootloaderConnection::request_response(Request request) {
  auto send = this->request(protocol::encode(request));
  auto sent = co_await std::move(send);
  if (!sent) co_return unexpected(std::move(sent).error());
  // One notification is read per request, with the current MTU as its largest allowed size; a
  // write failure keeps request's own prefix.
  auto read = read_notification(*link_, mtu_);
  auto received = co_await std::move(read);
  if (!received) {
    co_return unexpected(fmt::format("error while reading from transport: {}", received.error()));
  }
  if (log::enabled(log::Level::Trace)) {
    log::write(log::Level::Trace, kDfuLogTarget, "<-- " + bytes_debug(*received));
  }
  auto parsed = protocol::parse_response<Request>(*received);
  if (!parsed) co_return unexpected(parsed.error().text());
  co_return std::move(*parsed);
}

asio::awaitable<Expected<void, std::string>> BootloaderConnection::stream_object_data(
    std::span<const std::uint8_t> data) {
  std::size_t index = 0;
  while (!data.empty()) {
    // Each chunk carries at most mtu_ bytes of data: with an MTU of 240, 1000 bytes go out as 240,
    // 240, 240, 240 and 40.
    const auto chunk = data.first(std::min<std::size_t>(data.size(), mtu_));
    data = data.subspan(chunk.size());
    auto send = request(protocol::encode(protocol::WriteRequest{chunk}));
    auto sent = co_await std::move(send);
    if (!sent) co_return unexpected(std::move(sent).error());
    ++index;
    // With interval 2, a receipt is read after chunks 2 and 4 of those five and none after chunk
    // 5; a receipt read error is passed on without a prefix.
    if (receipt_interval_ == 0 || index % receipt_interval_ != 0) continue;
    // Receipts only pace the stream: their content is shown, never acted on.
    auto read = read_notification(*link_, mtu_);
    auto receipt = co_await std::move(read);
    if (!receipt) co_return unexpected(std::move(receipt).error());
    if (log::enabled(log::Level::Debug)) {
      // Parsing is skipped entirely unless debug logging is on.
      const auto decoded = protocol::parse_response<protocol::CrcRequest>(*receipt);
      log::debug(
          kDfuLogTarget, "Receipt response: {}",
          decoded ? "Ok(" + debug_text(*decoded) + ")" : "Err(" + decoded.error().debug() + ")");
    }
  }
  co_return Expected<void, std::string>();
}

Expected<std::uint32_t, std::string> BootloaderConnection::check_crc(
    std::span<const std::uint8_t> data, std::uint32_t device_crc, std::uint32_t initial) {
  const std::uint32_t computed = crc32_of(data, initial);
  if (computed == device_crc) {
    log::debug(kDfuLogTarget, "crc passed.");
    return computed;
  }
  std::string message = fmt::format("crc failed: expected {} - received {}", computed, device_crc);
  log::debug(kDfuLogTarget, "{}", message);
  return unexpected(std::move(message));
}

asio::awaitable<Expected<std::uint32_t, std::string>> BootloaderConnection::send_object(
    ObjectType type, std::span<const std::uint8_t> data, std::uint32_t crc) {
  const bool command = type == ObjectType::Command;
  if (command) log::debug(kDfuLogTarget, "Creating Command...");
  // The create request announces the object's full byte count before any of its data is streamed.
  const protocol::CreateObjectRequest create_request{type, static_cast<std::uint32_t>(data.size())};
  auto create = request_response(create_request);
  auto created = co_await std::move(create);
  if (!created) co_return unexpected(std::move(created).error());
  if (command) log::debug(kDfuLogTarget, "Command created");
  log::debug(kDfuLogTarget, "Streaming Data: len: {}", data.size());

  auto stream = stream_object_data(data);
  auto streamed = co_await std::move(stream);
  if (!streamed) co_return unexpected(std::move(streamed).error());

  auto ask = request_response(protocol::CrcRequest{});
  auto device_crc = co_await std::move(ask);
  if (!device_crc) co_return unexpected(std::move(device_crc).error());
  if (!command) log::debug(kDfuLogTarget, "crc response: {}", debug_text(*device_crc));
  // An object whose bytes the device did not get exactly is never executed.
  auto checked = check_crc(data, device_crc->crc, crc);
  if (!checked) co_return unexpected(std::move(checked).error());

  auto execute = request_response(protocol::ExecuteRequest{});
  auto executed = co_await std::move(execute);
  if (!executed) co_return unexpected(std::move(executed).error());
  // The verified CRC is returned so the next data object can continue from it.
  co_return *checked;
}

asio::awaitable<Expected<void, std::string>> BootloaderConnection::send_init_packet(
    std::span<const std::uint8_t> init_packet) {
  log::info(kDfuLogTarget, "Sending init packet...");
  auto select = request_response(protocol::SelectRequest{ObjectType::Command});
  auto selected = co_await std::move(select);
  if (!selected) co_return unexpected(std::move(selected).error());
  log::debug(kDfuLogTarget, "Object selected: {}", debug_text(*selected));
  // An initial CRC of 0 makes the command object's check cover the init packet alone.
  auto send = send_object(ObjectType::Command, init_packet, 0);
  auto sent = co_await std::move(send);
  if (!sent) co_return unexpected(std::move(sent).error());
  co_return Expected<void, std::string>();
}

asio::awaitable<Expected<void, std::string>> BootloaderConnection::send_firmware(
    std::span<const std::uint8_t> firmware, bool show_progress) {
  log::info(kDfuLogTarget, "Sending firmware image of size {}...", firmware.size());
  log::debug(kDfuLogTarget, "Selecting Object: type Data");
  auto select = request_response(protocol::SelectRequest{ObjectType::Data});
  auto selected = co_await std::move(select);
  if (!selected) co_return unexpected(std::move(selected).error());
  log::debug(kDfuLogTarget, "Object selected: {}", debug_text(*selected));

  // Each data object is as large as the device allows: a 10000-byte image with max_size 4096 goes
  // out as 4096, 4096 and 1808 bytes, three objects for the progress bar.
  const std::size_t object_size = selected->max_size;
  if (object_size == 0) {
    // No object could ever carry a byte of the image.
    co_return unexpected(std::string("device reported maximum object size 0"));
  }
  const std::size_t objects =
      firmware.empty() ? 0 : (firmware.size() + object_size - 1) / object_size;
  std::optional<platform::progress::Bar> bar;
  if (show_progress) bar.emplace(objects, STDERR_FILENO);

  // The chain starts from 0 so the first object's check covers only its own bytes; an empty image
  // sends nothing but still finishes the bar and logs Done.
  std::uint32_t crc = 0;
  while (!firmware.empty()) {
    const auto slice = firmware.first(std::min(firmware.size(), object_size));
    firmware = firmware.subspan(slice.size());
    auto send = send_object(ObjectType::Data, slice, crc);
    auto sent = co_await std::move(send);
    if (!sent) co_return unexpected(std::move(sent).error());
    crc = *sent;
    if (bar) bar->advance();
  }
  if (bar) bar->finish();
  log::info(kDfuLogTarget, "Done.");
  co_return Expected<void, std::string>();
}

}  // namespace orvane::dfu
