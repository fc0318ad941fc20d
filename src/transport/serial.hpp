// The serial-port link (`SerialTransport`) and the machine's serial ports
// (`serial::list_devices`). The link serves the memory download over a device's USB serial
// interface; sessions never run over it.
//
// Opening, reading and writing a port block, so each runs as a job on the runtime's
// blocking pool while the link's operation waits for it. The open port lives in a slot
// behind a plain mutex that is held only to look at, take out or put back the port, never
// across I/O: while a job has the port out, the slot is empty and the link reads as down.
//
// Log target: "orvane::transport::serial".
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/error.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/serial_port/port.hpp"
#include "transport/transport.hpp"

namespace orvane::transport {

inline constexpr std::string_view kSerialLogTarget = "orvane::transport::serial";

class SerialTransport final : public Transport {
 public:
  // An unconnected link whose jobs run on `blocking`; every open uses `baud`, and each
  // read or write on the open port waits at most `timeout` for the device.
  static SerialTransport with_config(platform::runtime::BlockingExecutor blocking,
                                     std::uint32_t baud, std::chrono::milliseconds timeout);

  SerialTransport(SerialTransport&&) noexcept = default;
  SerialTransport& operator=(SerialTransport&&) noexcept = default;

  // Nothing calls these on a serial link: no descriptor, and no unit of data to wait for.
  asio::awaitable<std::optional<DeviceDescriptor>> get_descriptor() override;
  asio::awaitable<platform::Expected<Bytes, config::TransportError>> read() override;
  // The download reads fixed-size records with `read_exact` instead; nothing arrives here.
  platform::runtime::mpsc::Receiver<Bytes>& frames() override { return frames_; }

  asio::awaitable<bool> is_connected() override;
  // Opens the port at the path `port_name` (required), closing a port opened before.
  asio::awaitable<platform::Expected<void, config::TransportError>> connect(
      std::optional<std::string> port_name) override;
  asio::awaitable<void> disconnect() override;
  // All bytes or WriteFailed; a failed write closes the port.
  asio::awaitable<platform::Expected<void, config::TransportError>> write(Bytes bytes) override;
  // Exactly `n` bytes or ReadFailed; a time-out or read error closes the port.
  asio::awaitable<platform::Expected<Bytes, config::TransportError>> read_exact(std::size_t n);

  // The last component of the port's path ("ttyUSB0" for "/dev/ttyUSB0"); empty before
  // `connect`.
  std::string get_device_id() const;
  const std::string& port_name() const { return port_name_; }

 private:
  using Port = platform::serial_port::Port;
  struct Slot {
    std::mutex mutex;
    std::optional<Port> port;
  };

  SerialTransport(platform::runtime::BlockingExecutor blocking, std::uint32_t baud,
                  std::chrono::milliseconds timeout);

  // Takes the port out of the slot, runs `use(port)` on the blocking pool and puts the port
  // back; fails with Disconnected when there is no port, and with `failure` when the job did
  // not finish or `use` failed (the port is then closed and the link released).
  template <class T, class Use>
  asio::awaitable<platform::Expected<T, config::TransportError>> use_port(
      Use use, config::TransportError failure);
  std::optional<Port> take_port();
  // Puts the port in the slot, closing one found there.
  void put_port(Port port);

  platform::runtime::BlockingExecutor blocking_;
  std::string port_name_;
  std::chrono::milliseconds timeout_;
  std::unique_ptr<Slot> slot_;
  std::uint32_t baud_;
  platform::runtime::mpsc::Receiver<Bytes> frames_ = closed_frames();
};

namespace serial {

// The paths of the machine's serial ports, in enumeration order; pseudo-terminals are never
// among them. Empty when the ports cannot be enumerated.
std::vector<std::string> list_devices();

}  // namespace serial

}  // namespace orvane::transport
