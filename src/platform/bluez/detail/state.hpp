// What every handle of one central shares: the bus connection, the copy of BlueZ's
// objects, the open notification streams and the pending property waits.
//
// The copy is changed only on the bus thread, under `mutex_`; readers on any thread take
// the same mutex briefly. Waits live on the bus thread only, and so does everything a
// stream holds once it is open (its sender and its notify socket; the task that reads the
// socket holds its own).
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluez/error.hpp"
#include "platform/bluez/gatt_characteristic1.hpp"
#include "platform/bluez/object_cache.hpp"
#include "platform/bluez/options.hpp"
#include "platform/dbus/connection.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/mpsc.hpp"

namespace platform::bluez::detail {

// The values one characteristic notifies, on their way to one receiver: from BlueZ's
// PropertiesChanged signals, or from the socket AcquireNotify gave, one record each.
//
// A socket is read by a task of the subscriber's own runtime, with a descriptor and a sender
// of its own, so that a notification reaches its receiver without a hand-off from the bus
// thread. The stream keeps a second descriptor of the same socket: ending the stream shuts
// the socket's reading side down, which lets the task hand on what the socket still holds
// and then stop, and closing it lets BlueZ release the socket. A socket that ends by itself
// (BlueZ closed it, or a read failed) while the device stays connected ends the stream, with
// the cause in `loss`.
struct ValueStream {
  ValueStream(std::string characteristic, runtime::mpsc::Sender<dbus::Bytes> sender)
      : characteristic(std::move(characteristic)), sender(std::move(sender)) {}
  ~ValueStream();

  std::string characteristic;                                // its object path
  std::optional<runtime::mpsc::Sender<dbus::Bytes>> sender;  // none once the stream ended
  int socket = -1;                                           // owned
  std::shared_ptr<NotificationLoss> loss = std::make_shared<NotificationLoss>();
};

class State : public std::enable_shared_from_this<State> {
 public:
  State(std::shared_ptr<dbus::Connection> connection, Options options);
  ~State();

  // On the bus thread: subscribes to BlueZ's signals and loads its objects.
  void start(std::function<void(Expected<void, Error>)> done);

  dbus::Connection& connection() { return *connection_; }
  const Options& options() const { return options_; }
  bool available() const;

  // Runs `read(cache)` under the lock.
  template <class Read>
  auto read(Read read) const {
    std::lock_guard lock(mutex_);
    return read(cache_);
  }

  // A stream of the characteristic's values from now on; it ends when the device
  // disconnects or goes (at once when it is not connected now), when the central closes, or
  // when its socket ends while the device stays connected.
  std::shared_ptr<ValueStream> open_stream(const std::string& characteristic_path,
                                           runtime::mpsc::Sender<dbus::Bytes> sender);
  // Notifications of the stream come from a socket from now on, read by a task on `reader`:
  // the stream keeps `kept`, the task reads `reading`, two descriptors of that socket, both
  // owned from here on (closed at once when the stream has ended meanwhile).
  void attach_socket(std::shared_ptr<ValueStream> stream, int kept, int reading,
                     asio::any_io_executor reader);

  // Stops the bus thread: pending calls and waits fail, every stream ends. Only the first
  // call does anything.
  void close();

  // On the bus thread: calls `poll(cache)` (under the lock) now and after every change to
  // the device until it returns true; after `timeout` drops it and calls `expire`.
  void watch_device(std::string device_path, std::chrono::milliseconds timeout,
                    std::function<bool(const ObjectCache&)> poll, std::function<void()> expire);

 private:
  struct Watch {
    std::string device_path;
    std::function<bool(const ObjectCache&)> poll;
    dbus::Connection::TimerId timer = 0;
  };

  void load_objects(std::function<void(Expected<void, Error>)> done);
  void on_name_owner_changed(const dbus::Message& message);
  void on_interfaces_added(const dbus::Message& message);
  void on_interfaces_removed(const dbus::Message& message);
  void on_properties_changed(const dbus::Message& message);
  void on_bus_lost(const dbus::Message& message);
  void forget_everything();
  bool from_bluez(const dbus::Message& message) const;
  // After a change to `path` (all devices when empty): ends the streams of devices that
  // are gone or disconnected and re-polls the waits.
  void settle(const std::string& path);
  // Bus thread (or after the bus thread ended): what the socket still holds is handed on
  // first, by its reading task, so that a frame sent before the link dropped is not lost.
  void close_socket(ValueStream& stream);
  // From the reading task once nobody reads: the stream lets the socket go.
  void let_go(std::weak_ptr<ValueStream> stream);
  // From the reading task once the socket has ended by itself, for `cause`: the stream ends
  // for it if the device still counts as connected once BlueZ has answered a call; otherwise
  // the link's end ends it as usual.
  void socket_ended(std::weak_ptr<ValueStream> stream, std::string cause);
  // Bus thread: the stream ends for `cause` unless it has ended already or its device is
  // no longer connected.
  void lose_stream(const std::shared_ptr<ValueStream>& stream, const std::string& cause);
  void end_stream(ValueStream& stream);

  std::shared_ptr<dbus::Connection> connection_;
  Options options_;
  std::vector<dbus::Subscription> subscriptions_;

  mutable std::mutex mutex_;
  ObjectCache cache_;
  std::string owner_;  // unique bus name of org.bluez; empty while it is away
  // Open streams by device path.
  std::map<std::string, std::vector<std::shared_ptr<ValueStream>>> streams_;
  bool closed_ = false;

  std::list<std::shared_ptr<Watch>> watches_;  // bus thread only
};

// One BlueZ method call on `path`, bounded by `timeout`.
asio::awaitable<Expected<dbus::Message, Error>> call(std::shared_ptr<State> state, std::string path,
                                                     std::string interface, std::string member,
                                                     std::vector<dbus::Value> arguments,
                                                     std::chrono::milliseconds timeout,
                                                     dbus::Receives receives);

// The same, for methods whose reply carries nothing the caller needs.
asio::awaitable<Expected<void, Error>> call_void(std::shared_ptr<State> state, std::string path,
                                                 std::string interface, std::string member,
                                                 std::vector<dbus::Value> arguments,
                                                 std::chrono::milliseconds timeout);

Error not_found(const std::string& what, const std::string& path);

}  // namespace platform::bluez::detail
