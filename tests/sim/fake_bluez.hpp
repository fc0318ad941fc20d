// The fake BlueZ (tests/sim/fake_bluez.py) as a test fixture.
//
//   sim::BluezEnvironment env;           // private dbus-daemon + fake BlueZ, system bus
//   ASSERT_TRUE(env.ok()) << env.error(); // pointed at it through DBUS_SYSTEM_BUS_ADDRESS
//   auto path = env.fake().add_device("hci0", "AA:BB:CC:DD:EE:01", {{"Name", "pe_1"}});
//
// FakeBluez starts the Python fake on a bus, waits (bounded) until it prints READY and
// owns org.bluez, and talks to its control interface org.orvane.Sim with blocking calls
// of at most a few seconds. Everything is stopped and removed when the objects go.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/dbus/connection.hpp"
#include "platform/dbus/properties.hpp"
#include "platform/result/expected.hpp"
#include "sim/child_process.hpp"
#include "sim/private_bus.hpp"

namespace sim {

using platform::Expected;
namespace dbus = platform::dbus;

inline constexpr std::string_view nus_service_uuid = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr std::string_view nus_rx_uuid = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr std::string_view nus_tx_uuid = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr std::string_view service_data_uuid = "0000b001-0000-1000-8000-00805f9b34fb";

// One call the fake logged: the object, the method, the bytes written (WriteValue) and the
// options given (WriteValue's "type", a discovery filter).
struct SimCall {
  std::string path;
  std::string member;
  dbus::Bytes data;
  dbus::PropertyMap options;
};

class FakeBluez {
 public:
  // `adapters`: "hci0", or "hci1:off" for an adapter that is powered off; empty for none.
  explicit FakeBluez(std::string bus_address, std::vector<std::string> adapters = {"hci0"})
      : address_(std::move(bus_address)), adapters_(std::move(adapters)) {
    start();
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // BlueZ leaves the bus (the fake process ends).
  void stop() {
    process_.stop();
    control_.reset();
  }

  // A fresh fake, without any of the old one's devices.
  void restart() {
    stop();
    start();
  }

  Expected<std::string, std::string> add_adapter(const std::string& name,
                                                 const dbus::PropertyMap& options = {}) {
    auto reply = call("AddAdapter", {dbus::Value(name), dbus::Value::property_map(options)});
    if (!reply) return platform::unexpected(reply.error());
    return first_path(*reply);
  }
  Expected<void, std::string> remove_adapter(const std::string& name) {
    return done(call("RemoveAdapter", {dbus::Value(name)}));
  }
  Expected<void, std::string> set_adapter_property(const std::string& name,
                                                   const std::string& property,
                                                   const dbus::Value& value) {
    return done(call("SetAdapterProperty",
                     {dbus::Value(name), dbus::Value(property), dbus::Value::variant(value)}));
  }

  // Faults: start_discovery_fails, stop_discovery_fails.
  Expected<void, std::string> set_adapter_fault(const std::string& name, const std::string& fault,
                                                bool on = true) {
    return done(call("SetAdapterFault", {dbus::Value(name), dbus::Value(fault), dbus::Value(on)}));
  }

  // Options: Name (s), ServiceData (a{sv} of ay), UUIDs (as), RSSI (n), Advertising (b,
  // default true: appears on discovery), Known (b: there before discovery), Faults (as),
  // ConnectDelayMs, ResolveDelayMs, AppearDelayMs (u), and the firmware's behaviours:
  // DeviceInfo (ay, the six bytes of the info frame), EcgIntervalMs (u, 224),
  // StatusIntervalMs (u, 1000), BatteryVolts (d, 4.0), TemperatureC (d, 31.5).
  // set_behaviour takes the same. Dfu (a{sv}): the device can restart into a bootloader,
  // with the settings and fault switches of tests/sim/dfu_bootloader.py; Bootloader (b): the
  // device is such a bootloader from the start.
  Expected<std::string, std::string> add_device(const std::string& adapter,
                                                const std::string& address,
                                                const dbus::PropertyMap& options = {}) {
    auto reply = call("AddDevice", {dbus::Value(adapter), dbus::Value(address),
                                    dbus::Value::property_map(options)});
    if (!reply) return platform::unexpected(reply.error());
    return first_path(*reply);
  }
  Expected<void, std::string> remove_device(const std::string& path) {
    return done(call("RemoveDevice", {dbus::Value(dbus::ObjectPath{path})}));
  }
  Expected<void, std::string> set_device_property(const std::string& path,
                                                  const std::string& property,
                                                  const dbus::Value& value) {
    return done(call("SetDeviceProperty", {dbus::Value(dbus::ObjectPath{path}),
                                           dbus::Value(property), dbus::Value::variant(value)}));
  }
  // Faults: connect_refused, connect_hangs, services_never_resolved, no_nus,
  // no_notify_flag, no_rx, subscribe_fails, acquire_notify_refused (notifications then
  // come as Value changes after StartNotify), write_fails.
  Expected<void, std::string> set_fault(const std::string& path, const std::string& fault,
                                        bool on = true) {
    return done(call("SetFault",
                     {dbus::Value(dbus::ObjectPath{path}), dbus::Value(fault), dbus::Value(on)}));
  }
  Expected<void, std::string> set_behaviour(const std::string& path,
                                            const dbus::PropertyMap& options) {
    return done(call("SetBehaviour",
                     {dbus::Value(dbus::ObjectPath{path}), dbus::Value::property_map(options)}));
  }
  // Notifies every frame on the TX characteristic, in order (an empty one as a zero-length
  // record on the notify socket); returns once all are sent.
  Expected<void, std::string> inject_frames(const std::string& path,
                                            const std::vector<dbus::Bytes>& frames) {
    dbus::Array array{"ay", {}};
    for (const auto& frame : frames) array.items.emplace_back(frame);
    return done(call("InjectFrames", {dbus::Value(dbus::ObjectPath{path}), dbus::Value(array)},
                     std::chrono::seconds(30)));
  }
  // Notifies `count` copies of `frame`, the n-th carrying n (32 bits, little-endian) in
  // bytes 1 to 4; returns once all are sent.
  Expected<void, std::string> inject_numbered(const std::string& path, const dbus::Bytes& frame,
                                              std::uint32_t count) {
    return done(call("InjectNumbered",
                     {dbus::Value(dbus::ObjectPath{path}), dbus::Value(frame), dbus::Value(count)},
                     std::chrono::seconds(60)));
  }
  // Sends `count` copies of `frame` on TX's AcquireNotify socket, one at a time at `rate` a
  // second; returns once all are sent.
  Expected<void, std::string> pace_frames(const std::string& path, const dbus::Bytes& frame,
                                          std::uint32_t count, double rate) {
    const auto span = std::chrono::milliseconds(static_cast<std::int64_t>(count / rate * 1000));
    return done(call("PaceFrames",
                     {dbus::Value(dbus::ObjectPath{path}), dbus::Value(frame), dbus::Value(count),
                      dbus::Value(rate)},
                     span + std::chrono::seconds(30)));
  }
  // Changes a device's DFU settings (tests/sim/dfu_bootloader.py).
  Expected<void, std::string> set_dfu(const std::string& path, const dbus::PropertyMap& options) {
    return done(
        call("SetDfu", {dbus::Value(dbus::ObjectPath{path}), dbus::Value::property_map(options)}));
  }
  // The link drops as if the device went out of range.
  Expected<void, std::string> drop_link(const std::string& path) {
    return done(call("DropLink", {dbus::Value(dbus::ObjectPath{path})}));
  }
  // BlueZ closes TX's notify socket while the device stays connected.
  Expected<void, std::string> close_notify_socket(const std::string& path) {
    return done(call("CloseNotifySocket", {dbus::Value(dbus::ObjectPath{path})}));
  }
  // Whether TX's notify socket is still handed out, as BlueZ's NotifyAcquired says.
  Expected<bool, std::string> notify_socket_held(const std::string& path) {
    auto reply = call("NotifySocketHeld", {dbus::Value(dbus::ObjectPath{path})});
    if (!reply) return platform::unexpected(reply.error());
    auto args = reply->arguments();
    const bool* held = args && args->size() == 1 ? args->front().get_if<bool>() : nullptr;
    if (held == nullptr) return platform::unexpected(std::string("bad NotifySocketHeld reply"));
    return *held;
  }
  Expected<std::vector<SimCall>, std::string> calls() {
    auto reply = call("GetCalls", {});
    if (!reply) return platform::unexpected(reply.error());
    auto args = reply->arguments();
    if (!args || args->size() != 1) return platform::unexpected(std::string("bad GetCalls reply"));
    std::vector<SimCall> out;
    for (const auto& item : args->front().get_if<dbus::Array>()->items) {
      const auto& fields = item.get_if<dbus::Struct>()->fields;
      auto options = dbus::to_property_map(fields[3]);
      out.push_back(SimCall{*fields[0].get_if<std::string>(), *fields[1].get_if<std::string>(),
                            *fields[2].get_if<dbus::Bytes>(),
                            options ? *options : dbus::PropertyMap{}});
    }
    return out;
  }
  // The logged calls of one method.
  std::vector<SimCall> calls_of(const std::string& member) {
    std::vector<SimCall> out;
    if (auto all = calls())
      for (auto& c : *all)
        if (c.member == member) out.push_back(std::move(c));
    return out;
  }
  Expected<void, std::string> clear_calls() { return done(call("ClearCalls", {})); }

 private:
  void start() {
    error_.clear();
    // -B: the firmware module is imported from the source tree, which stays clean.
    std::vector<std::string> argv{"/usr/bin/python3", "-B",
                                  std::string(ORVANE_SOURCE_DIR) + "/tests/sim/fake_bluez.py",
                                  "--address", address_};
    if (adapters_.empty()) argv.push_back("--no-adapter");
    for (const auto& adapter : adapters_) {
      argv.push_back("--adapter");
      argv.push_back(adapter);
    }
    if (auto failed = process_.start(argv, /*quiet=*/false)) {
      error_ = "fake BlueZ: " + *failed;
      return;
    }
    auto ready = process_.read_line(std::chrono::seconds(15));
    if (!ready || *ready != "READY") {
      error_ = "fake BlueZ did not start";
      process_.stop();
      return;
    }
    auto connection = dbus::Connection::open(dbus::Bus::at(address_));
    if (!connection) {
      error_ = "control connection: " + connection.error().message();
      return;
    }
    control_ = std::move(*connection);
    // READY comes after the names are taken; check that the bus agrees.
    auto message = dbus::Message::method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner");
    if (!message || !message->append(dbus::Value("org.bluez"))) {
      error_ = "cannot build NameHasOwner";
      return;
    }
    auto owned = control_->call_blocking(std::move(*message), std::chrono::seconds(5));
    auto args = owned ? owned->arguments() : Expected<std::vector<dbus::Value>, dbus::Error>({});
    if (!owned || !args || args->empty() || !args->front().get_if<bool>() ||
        !*args->front().get_if<bool>())
      error_ = "org.bluez has no owner";
  }

  Expected<dbus::Message, std::string> call(
      const std::string& member, const std::vector<dbus::Value>& arguments,
      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (!control_) return platform::unexpected(std::string("fake BlueZ is not running"));
    auto message =
        dbus::Message::method_call("org.orvane.Sim", "/org/orvane/sim", "org.orvane.Sim", member);
    if (!message) return platform::unexpected(message.error().message());
    for (const auto& argument : arguments)
      if (auto appended = message->append(argument); !appended)
        return platform::unexpected(appended.error().message());
    auto reply = control_->call_blocking(std::move(*message), timeout);
    if (!reply) return platform::unexpected(reply.error().message());
    return std::move(*reply);
  }

  static Expected<void, std::string> done(Expected<dbus::Message, std::string> reply) {
    if (!reply) return platform::unexpected(reply.error());
    return {};
  }

  static Expected<std::string, std::string> first_path(const dbus::Message& reply) {
    auto args = reply.arguments();
    if (!args || args->empty() || !args->front().get_if<dbus::ObjectPath>())
      return platform::unexpected(std::string("reply without an object path"));
    return args->front().get_if<dbus::ObjectPath>()->value;
  }

  std::string address_;
  std::vector<std::string> adapters_;
  ChildProcess process_;
  std::shared_ptr<dbus::Connection> control_;
  std::string error_;

 public:
  // What the device's memory holds and how a download over BLE goes. Options: Frames (u:
  // stored ECG frames after the recording's start-time frame; sample k of stored frame i
  // is (112 i + k) mod 2^16), Ending (s: "complete", "stall" or "drop"), StopAfter (u:
  // stored frames sent before a stall or drop, the start-time frame included),
  // FrameIntervalMs (u: pause between frames; 0, the default, as fast as the link goes).
  Expected<void, std::string> set_memory(const std::string& path,
                                         const dbus::PropertyMap& options) {
    return done(call("SetMemory",
                     {dbus::Value(dbus::ObjectPath{path}), dbus::Value::property_map(options)}));
  }
  // The names of the commands the device's firmware took, in order ("StartMotor",
  // "GetDeviceInfo", ...; "Unknown" for an opcode it does not know, "Malformed" for a frame
  // whose length byte is wrong).
  std::vector<std::string> device_commands(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& c : calls_of("Command")) {
      const auto name = c.options.find("Name");
      if (c.path == path && name != c.options.end())
        if (const auto* text = name->second.get_if<std::string>()) out.push_back(*text);
    }
    return out;
  }
};

// A private bus as the system bus, with the fake BlueZ on it.
class BluezEnvironment {
 public:
  explicit BluezEnvironment(std::vector<std::string> adapters = {"hci0"})
      : system_bus_(bus_.address()), fake_(bus_.address(), std::move(adapters)) {}

  bool ok() const { return bus_.ok() && fake_.ok(); }
  std::string error() const { return bus_.ok() ? fake_.error() : bus_.error(); }
  const std::string& address() const { return bus_.address(); }
  FakeBluez& fake() { return fake_; }

  // The bus daemon ends and a new one starts at the same address, with a fresh fake BlueZ
  // on it (none of the old one's devices): every connection to the old bus is lost.
  bool restart_bus() {
    fake_.stop();
    bus_.restart();
    if (!bus_.ok()) return false;
    fake_.restart();
    return fake_.ok();
  }
  // The same, but the bus daemon dies first, at once: no connection hears of BlueZ leaving,
  // and a call in flight dies with the bus.
  bool lose_bus() {
    bus_.crash_and_restart();
    if (!bus_.ok()) return false;
    fake_.restart();
    return fake_.ok();
  }

 private:
  PrivateBus bus_;
  ScopedSystemBus system_bus_;
  FakeBluez fake_;
};

// The 0xB001 service data entry of a device whose generic name is `generic_name`.
inline dbus::Value service_data(const std::string& generic_name) {
  return dbus::Value::property_map(
      {{std::string(service_data_uuid),
        dbus::Value(dbus::Bytes(generic_name.begin(), generic_name.end()))}});
}

}  // namespace sim
