// `DeviceManager`: the loop that owns every device session of interactive mode.
//
// It answers `select`, `list` and `connect` itself, routes `disconnect` and the device
// commands to the session of the named or current device, and runs the commands that
// address several sessions, or one session with several requests (`--all`, `start`, `stop`,
// `event`), waiting for the sessions' replies before it answers. `buffer` commands are the
// buffering manager's. `dfu` takes the device from its session, updates its firmware and
// connects it again.
//
// Sessions are kept sorted by device id, so `--all` replies, `list devices` and the choice
// of the next current device come in the same order on every run. Every session exit that
// is already queued is taken before the next request is served, so a request never meets a
// session that has ended. Log target: "orvane::device::manager".
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/registry.hpp"
#include "device/packets.hpp"
#include "device/session.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/broadcast.hpp"
#include "platform/runtime/mpsc.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/spawn.hpp"
#include "repl/request.hpp"
#include "repl/response.hpp"
#include "transport/ble.hpp"

namespace orvane::device {

inline constexpr std::string_view kManagerLogTarget = "orvane::device::manager";

// What the manager gives every session it starts, besides its link: where session tasks
// run, where their blocking work goes, and their timing.
struct SessionHost {
  asio::any_io_executor executor;
  platform::runtime::BlockingExecutor blocking;
  SessionTiming timing = {};
};

class DeviceManager {
 public:
  using DataSender = platform::runtime::broadcast::Sender<DataPacket>;
  using CommandReceiver = platform::runtime::broadcast::Receiver<repl::CommandRequest>;
  using SessionQueue = platform::runtime::mpsc::Sender<repl::CommandRequest>;

  // Starts nothing and cannot fail. `ble` must outlive the manager's run.
  DeviceManager(DataSender data_tx, config::DeviceConfigRegistry registry,
                transport::BleCentral& ble, SessionHost host);

  // The loop, run until `quit` or until the command broadcast closes; consumes the manager.
  // Then every session is told to quit and every session task is awaited.
  static asio::awaitable<void> run(DeviceManager manager, CommandReceiver commands);

  // Handles one request to its end, replies awaited included.
  asio::awaitable<void> dispatch(repl::CommandRequest request);

  asio::awaitable<platform::Expected<repl::DeviceInfo, std::string>> connect_device(
      std::optional<std::string> handle);
  platform::Expected<std::string, std::string> resolve_id(const std::string& handle) const;
  repl::DeviceInfo device_info(const std::string& id) const;
  std::vector<std::string> list_devices() const;
  platform::Expected<std::string, std::string> select_device(const std::string& handle);
  std::optional<SessionQueue> get_current_device() const;
  void handle_session_exit(const std::string& id);
  // Ends the session of `id`, if there is one, and waits for its exit (without a time
  // limit: every session reports its end once); whether a live session was ended.
  asio::awaitable<bool> tear_down_session_and_wait(std::string id);
  // The interactive `dfu`: the whole update, the wait for the device to restart and the
  // reconnect, as one step of the loop.
  asio::awaitable<repl::UserResponse> firmware_update(repl::UserCommand::Dfu command);
  asio::awaitable<std::vector<repl::ListedDevice>> list(repl::ListSource source);

  // Commands across sessions: each awaits the sessions' replies.
  asio::awaitable<repl::UserResponse> fan_out(repl::UserCommand command);
  // The last reply of the session, relabelled; none when it dropped a request.
  static asio::awaitable<std::optional<repl::UserResponse>> start_one(SessionQueue queue,
                                                                      bool set_default);
  static asio::awaitable<std::optional<repl::UserResponse>> stop_one(SessionQueue queue);
  static asio::awaitable<std::optional<repl::UserResponse>> event_one(SessionQueue queue);

  const std::string& current() const { return current_; }

 private:
  using ExitChannel = std::pair<platform::runtime::mpsc::Sender<std::string>,
                                platform::runtime::mpsc::Receiver<std::string>>;
  DeviceManager(DataSender data_tx, config::DeviceConfigRegistry registry,
                transport::BleCentral& ble, SessionHost host, ExitChannel exits);

  using Acquisition = asio::awaitable<std::optional<repl::UserResponse>> (*)(SessionQueue);

  asio::awaitable<std::vector<repl::ListedDevice>> list_ble();
  // `start`, `stop` or `event` for the current session, or for every session in turn.
  asio::awaitable<repl::UserResponse> acquisition_command(const repl::UserCommand& command);
  asio::awaitable<repl::UserResponse> on_current(Acquisition routine);
  asio::awaitable<repl::UserResponse> on_all(Acquisition routine);
  void disconnect(repl::CommandRequest request);
  void route_to_current(repl::CommandRequest request);
  asio::awaitable<void> shut_down();

  std::string current_;
  std::vector<platform::runtime::JoinHandle<std::string>> handles_;
  std::map<std::string, SessionQueue> sessions_;
  DataSender data_tx_;
  config::DeviceConfigRegistry registry_;
  transport::BleCentral* ble_;
  SessionHost host_;
  platform::runtime::mpsc::Sender<std::string> exit_tx_;
  platform::runtime::mpsc::Receiver<std::string> exit_rx_;
};

}  // namespace orvane::device
