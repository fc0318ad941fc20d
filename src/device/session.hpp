// `DeviceSession`: the task that serves one connected device for as long as it stays
// connected.
//
// The session alone uses its link and its model. It greets the device, then waits on two
// sources at once, the link's frames and its own request queue, and handles whichever
// comes first, one at a time: frames are decoded with the model and published on the data
// broadcast; requests are carried out against the device and answered through their reply
// slot. Whatever ends it, the session releases the link, removes the device from the
// registry and reports its id on the session-exit queue, in that order, before anything
// else can observe it gone.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/error.hpp"
#include "config/registry.hpp"
#include "device/commands.hpp"
#include "device/hardware.hpp"
#include "device/packets.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/broadcast.hpp"
#include "platform/runtime/mpsc.hpp"
#include "platform/runtime/runtime.hpp"
#include "repl/commands.hpp"
#include "repl/request.hpp"
#include "repl/response.hpp"
#include "transport/transport.hpp"

namespace orvane::device {

inline constexpr std::string_view kSessionLogTarget = "orvane::device::session";

// Pauses of the greeting and the longest wait for one frame of a BLE memory download. Tests
// shorten them; the defaults are the device's own timing.
struct SessionTiming {
  std::chrono::milliseconds greeting_pause{250};
  std::chrono::milliseconds download_stall{10'000};
};

class DeviceSession {
 public:
  using DataSender = platform::runtime::broadcast::Sender<DataPacket>;
  using RequestReceiver = platform::runtime::mpsc::Receiver<repl::CommandRequest>;
  using ExitSender = platform::runtime::mpsc::Sender<std::string>;

  // Registers the device's model; cannot fail.
  // `blocking` runs the serial download's port work.
  DeviceSession(std::unique_ptr<transport::Transport> link,
                const transport::DeviceDescriptor& descriptor,
                config::DeviceConfigRegistry registry, ExitSender exit_tx,
                platform::runtime::BlockingExecutor blocking, SessionTiming timing = {});

  // The session's whole life: greeting, loop, exit steps. The task the device manager spawns.
  static asio::awaitable<void> serve(DeviceSession session, RequestReceiver requests,
                                     DataSender data_tx);

  // The greeting (motor and second LED twice), then the device-information request.
  asio::awaitable<void> startup();
  // The loop, until the session ends; then the exit steps.
  asio::awaitable<void> run(RequestReceiver requests, DataSender data_tx);

  // The finished packets of one frame, registry refreshed where the frame changed what the
  // device is.
  std::vector<DataPacket> decode_frame(const transport::Bytes& frame);

  // Writes one device command; a link that is down counts as written.
  asio::awaitable<platform::Expected<void, config::TransportError>> send_command(
      DeviceCommand command);
  // Writes one device command and describes the device afterwards; power-off also closes
  // the link.
  asio::awaitable<platform::Expected<repl::DeviceInfo, std::string>> dispatch_command(
      DeviceCommand command);
  asio::awaitable<repl::DeviceInfo> info();

  // A memory download over the session's link, or over the named serial port.
  asio::awaitable<repl::UserResponse> handle_download(std::optional<std::string> serial_port,
                                                      DataSender data_tx);

  const std::string& id() const { return id_; }
  const std::string& mac() const { return mac_; }
  const HardwareDevice& device() const { return *device_; }
  transport::Transport& link() { return *transport_; }

 private:
  asio::awaitable<void> motor_id();
  asio::awaitable<void> pause(std::chrono::milliseconds duration);
  asio::awaitable<repl::UserResponse> rename(const repl::UserCommand::Rename& rename);
  asio::awaitable<repl::UserResponse> download_over_ble(DataSender data_tx);
  asio::awaitable<repl::UserResponse> download_over_serial(std::string port, DataSender data_tx);
  asio::awaitable<repl::UserResponse> error_reply(std::string message);
  // What serving one request comes to: the reply, if the request gets one, and whether the
  // session goes on.
  struct Served {
    std::optional<repl::UserResponse> reply;
    bool goes_on = true;
  };
  // False when the request ended the session.
  asio::awaitable<bool> serve_request(repl::CommandRequest request, const DataSender& data_tx);
  // One branch per kind of command.
  template <class C>
  asio::awaitable<Served> serve_command(const C& command, const DataSender& data_tx);
  // The commands whose reply only wraps the device's answer (device/device_answer.hpp).
  template <class C>
  asio::awaitable<Served> answer_by_device(const C& command);
  Served write_failed(const std::string& message);
  // Runs once, whatever ends the session.
  asio::awaitable<void> exit_steps();
  void refresh_registry();

  std::string id_;
  std::string mac_;
  std::optional<transport::ServiceData> service_data_;
  std::unique_ptr<HardwareDevice> device_;
  std::unique_ptr<transport::Transport> transport_;
  config::DeviceConfigRegistry registry_;
  ExitSender exit_tx_;
  platform::runtime::BlockingExecutor blocking_;
  SessionTiming timing_;
  bool exited_ = false;
};

}  // namespace orvane::device
