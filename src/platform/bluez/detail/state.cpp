#include "platform/bluez/detail/state.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

#include "platform/bluez/names.hpp"
#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/spawn.hpp"

namespace platform::bluez::detail {

namespace {
constexpr std::string_view log_target = "platform::bluez";

Error invalid_reply(std::string_view what, const dbus::Error& error) {
  return Error{Errc::invalid_reply,
               fmt::format("invalid {} from BlueZ: {}", what, error.message())};
}

Error invalid_reply(std::string_view what) {
  return Error{Errc::invalid_reply, fmt::format("invalid {} from BlueZ", what)};
}

// Larger than any attribute value (512 bytes at most).
constexpr std::size_t kDatagramSize = 1024;

bool device_alive(const ObjectCache& cache, const std::string& device_path) {
  const auto* device = cache.find(device_path, names::device);
  if (!device) return false;
  const bool* connected = dbus::find_bool(*device, "Connected");
  return connected && *connected;
}
// Properties.Get of a device's Connected.
Expected<dbus::Message, dbus::Error> connected_query(const std::string& device_path) {
  auto message = dbus::Message::method_call(names::service, device_path, names::properties, "Get");
  if (!message) return message;
  for (std::string_view argument : {names::device, std::string_view("Connected")})
    if (auto appended = message->append(dbus::Value(std::string(argument))); !appended)
      return unexpected(appended.error());
  return message;
}
}  // namespace

ValueStream::~ValueStream() {
  if (socket < 0) return;
  ::shutdown(socket, SHUT_RD);  // the reading task stops too
  ::close(socket);
}

State::State(std::shared_ptr<dbus::Connection> connection, Options options)
    : connection_(std::move(connection)), options_(std::move(options)) {}

State::~State() { close(); }

void State::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    owner_.clear();
  }
  subscriptions_.clear();
  connection_->close();
  // The bus thread has ended (or this is its last act): nothing else touches the waits and
  // the streams. The waits fail now, while their callers' executors surely still run.
  watches_.clear();
  std::map<std::string, std::vector<std::shared_ptr<ValueStream>>> streams;
  {
    std::lock_guard lock(mutex_);
    streams.swap(streams_);
  }
  for (auto& [path, list] : streams)
    for (auto& stream : list) end_stream(*stream);
}

bool State::available() const {
  std::lock_guard lock(mutex_);
  return !owner_.empty();
}

void State::start(std::function<void(Expected<void, Error>)> done) {
  std::weak_ptr<State> weak = weak_from_this();
  auto route = [weak](void (State::*handler)(const dbus::Message&)) {
    return [weak, handler](const dbus::Message& message) {
      if (auto self = weak.lock()) ((*self).*handler)(message);
    };
  };
  auto rule = [](std::string sender, std::string path, std::string path_namespace,
                 std::string_view interface, std::string member, std::string arg0) {
    dbus::MatchRule out;
    out.sender = std::move(sender);
    out.path = std::move(path);
    out.path_namespace = std::move(path_namespace);
    out.interface = std::string(interface);
    out.member = std::move(member);
    out.arg0 = std::move(arg0);
    return out;
  };
  const std::string service(names::service);
  subscriptions_.push_back(
      connection_->subscribe(rule("org.freedesktop.DBus", "/org/freedesktop/DBus", "",
                                  "org.freedesktop.DBus", "NameOwnerChanged", service),
                             route(&State::on_name_owner_changed)));
  subscriptions_.push_back(
      connection_->subscribe(rule(service, "", "", names::object_manager, "InterfacesAdded", ""),
                             route(&State::on_interfaces_added)));
  subscriptions_.push_back(
      connection_->subscribe(rule(service, "", "", names::object_manager, "InterfacesRemoved", ""),
                             route(&State::on_interfaces_removed)));
  subscriptions_.push_back(
      connection_->subscribe(rule(service, "", std::string(names::objects_path), names::properties,
                                  "PropertiesChanged", ""),
                             route(&State::on_properties_changed)));
  subscriptions_.push_back(connection_->subscribe(
      rule("", "/org/freedesktop/DBus/Local", "", "org.freedesktop.DBus.Local", "Disconnected", ""),
      route(&State::on_bus_lost)));
  load_objects(std::move(done));
}

void State::load_objects(std::function<void(Expected<void, Error>)> done) {
  auto message = dbus::Message::method_call(names::service, names::root_path, names::object_manager,
                                            "GetManagedObjects");
  if (!message) {
    done(unexpected(Error{Errc::failed, message.error().message()}));
    return;
  }
  std::weak_ptr<State> weak = weak_from_this();
  connection_->call(std::move(*message), options_.call_timeout,
                    [weak, done = std::move(done)](Expected<dbus::Message, dbus::Error> reply) {
                      auto self = weak.lock();
                      if (!self) return;
                      if (!reply) {
                        done(unexpected(from_dbus(reply.error())));
                        return;
                      }
                      auto arguments = reply->arguments();
                      if (!arguments || arguments->size() != 1) {
                        done(unexpected(invalid_reply("GetManagedObjects reply")));
                        return;
                      }
                      auto objects = dbus::to_managed_objects(arguments->front());
                      if (!objects) {
                        done(unexpected(invalid_reply("GetManagedObjects reply", objects.error())));
                        return;
                      }
                      {
                        std::lock_guard lock(self->mutex_);
                        self->cache_.replace(std::move(*objects));
                        // The reply comes from BlueZ itself: its sender is the owner whose signals
                        // count.
                        self->owner_ = reply->sender();
                      }
                      self->settle({});
                      done({});
                    });
}

bool State::from_bluez(const dbus::Message& message) const {
  std::lock_guard lock(mutex_);
  return !owner_.empty() && message.sender() == owner_;
}

void State::on_name_owner_changed(const dbus::Message& message) {
  auto arguments = message.arguments();
  if (!arguments || arguments->size() != 3) return;
  const auto* name = (*arguments)[0].get_if<std::string>();
  const auto* old_owner = (*arguments)[1].get_if<std::string>();
  const auto* new_owner = (*arguments)[2].get_if<std::string>();
  if (!name || !old_owner || !new_owner || *name != names::service) return;
  if (!old_owner->empty()) {
    log::info(log_target, "BlueZ left the bus");
    forget_everything();
  }
  if (!new_owner->empty()) {
    log::info(log_target, "BlueZ joined the bus, loading its objects");
    load_objects([](Expected<void, Error> loaded) {
      if (!loaded)
        log::warn(log_target, "could not load BlueZ's objects: {}", loaded.error().message());
    });
  }
}

void State::on_bus_lost(const dbus::Message&) { forget_everything(); }

void State::forget_everything() {
  {
    std::lock_guard lock(mutex_);
    cache_.clear();
    owner_.clear();
  }
  settle({});
}

void State::on_interfaces_added(const dbus::Message& message) {
  if (!from_bluez(message)) return;
  auto arguments = message.arguments();
  if (!arguments || arguments->size() != 2) return;
  const auto* path = (*arguments)[0].get_if<dbus::ObjectPath>();
  auto interfaces = dbus::to_interface_map((*arguments)[1]);
  if (!path || !interfaces) return;
  {
    std::lock_guard lock(mutex_);
    cache_.add(path->value, *interfaces);
  }
  settle(path->value);
}

void State::on_interfaces_removed(const dbus::Message& message) {
  if (!from_bluez(message)) return;
  auto arguments = message.arguments();
  if (!arguments || arguments->size() != 2) return;
  const auto* path = (*arguments)[0].get_if<dbus::ObjectPath>();
  auto interfaces = dbus::to_strings((*arguments)[1]);
  if (!path || !interfaces) return;
  {
    std::lock_guard lock(mutex_);
    cache_.remove(path->value, *interfaces);
  }
  settle(path->value);
}

void State::on_properties_changed(const dbus::Message& message) {
  if (!from_bluez(message)) return;
  auto arguments = message.arguments();
  if (!arguments || arguments->size() != 3) return;
  const auto* interface = (*arguments)[0].get_if<std::string>();
  auto changed = dbus::to_property_map((*arguments)[1]);
  auto invalidated = dbus::to_strings((*arguments)[2]);
  if (!interface || !changed || !invalidated) return;
  const std::string path = message.path();
  {
    std::lock_guard lock(mutex_);
    cache_.update(path, *interface, *changed, *invalidated);
    if (*interface == names::gatt_characteristic) {
      if (const auto* value = dbus::find_bytes(*changed, "Value")) {
        // A characteristic's value change is a notification (or a read's result); it goes
        // to every open stream of the characteristic, in the order the signals came.
        auto streams = streams_.find(device_path_of(path));
        if (streams != streams_.end()) {
          auto& list = streams->second;
          for (const auto& stream : list)
            if (stream->characteristic == path && stream->sender && !stream->sender->send(*value))
              stream->sender.reset();  // its receiver is gone
          std::erase_if(list, [](const auto& stream) { return !stream->sender; });
        }
      }
    }
  }
  settle(path);
}

void State::close_socket(ValueStream& stream) {
  if (stream.socket < 0) return;
  // Stops the reading task once it has read what came before; what comes later comes after
  // the end.
  ::shutdown(stream.socket, SHUT_RD);
  ::close(stream.socket);
  stream.socket = -1;
}

void State::let_go(std::weak_ptr<ValueStream> stream) {
  connection_->post([stream = std::move(stream)] {
    auto held = stream.lock();
    if (!held) return;
    if (held->socket >= 0) ::close(held->socket);
    held->socket = -1;
    held->sender.reset();
  });
}

void State::socket_ended(std::weak_ptr<ValueStream> stream, std::string cause) {
  connection_->post(
      [weak = weak_from_this(), stream = std::move(stream), cause = std::move(cause)] {
        auto self = weak.lock();
        auto held = stream.lock();
        // Ended already (with the link, the central, or nobody reading): nothing was lost.
        if (!self || !held || !held->sender) return;
        // BlueZ closes the socket when the link drops too, and may tell of the drop only after.
        // Its answer to a call comes after everything it told before: the device's state is
        // known then.
        auto ask = connected_query(device_path_of(held->characteristic));
        if (!ask) {
          self->lose_stream(held, cause);
          return;
        }
        self->connection_->call(std::move(*ask), self->options_.call_timeout,
                                [weak, stream, cause](Expected<dbus::Message, dbus::Error>) {
                                  auto self = weak.lock();
                                  auto held = stream.lock();
                                  if (self && held) self->lose_stream(held, cause);
                                });
      });
}

void State::lose_stream(const std::shared_ptr<ValueStream>& stream, const std::string& cause) {
  const std::string device = device_path_of(stream->characteristic);
  std::lock_guard lock(mutex_);
  if (!stream->sender || !device_alive(cache_, device)) return;
  // Told before the stream ends, so that its receiver finds the cause once it sees the end.
  stream->loss->set(cause);
  end_stream(*stream);
  if (auto list = streams_.find(device); list != streams_.end()) {
    std::erase(list->second, stream);
    if (list->second.empty()) streams_.erase(list);
  }
}

void State::end_stream(ValueStream& stream) {
  close_socket(stream);
  stream.sender.reset();
}

void State::settle(const std::string& path) {
  const std::string device = path.empty() ? std::string() : device_path_of(path);
  if (!path.empty() && device.empty()) {
    // An adapter or another object: no device's state changed.
    return;
  }
  std::vector<std::shared_ptr<Watch>> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = streams_.begin(); it != streams_.end();) {
      if ((device.empty() || it->first == device) && !device_alive(cache_, it->first)) {
        for (auto& stream : it->second) end_stream(*stream);
        it = streams_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& watch : watches_)
      if ((device.empty() || watch->device_path == device) && watch->poll(cache_))
        done.push_back(watch);
  }
  for (const auto& watch : done) {
    watches_.remove(watch);
    connection_->cancel_timer(watch->timer);
  }
}

std::shared_ptr<ValueStream> State::open_stream(const std::string& characteristic_path,
                                                runtime::mpsc::Sender<dbus::Bytes> sender) {
  auto stream = std::make_shared<ValueStream>(characteristic_path, std::move(sender));
  const std::string device_path = device_path_of(characteristic_path);
  std::lock_guard lock(mutex_);
  if (!closed_ && device_alive(cache_, device_path))
    streams_[device_path].push_back(stream);
  else
    stream->sender.reset();
  return stream;
}

namespace {

// After a read that took nothing: whether the socket has ended, its peer gone (or its
// reading side shut down) with nothing left to read. Otherwise the read took an empty record,
// an empty notification. Empty records queued behind the end are lost with it; they carry
// nothing. Asked without waiting.
bool at_end(int fd) {
  pollfd polled{fd, POLLRDHUP, 0};
  if (::poll(&polled, 1, 0) != 1 || (polled.revents & (POLLRDHUP | POLLHUP)) == 0) return false;
  int queued = 0;
  return ::ioctl(fd, FIONREAD, &queued) != 0 || queued == 0;
}

// Hands on every record of `fd` to `sender`, an empty one as an empty value, until the socket
// ends: closed by BlueZ, or shut down when the stream ended, or a read failed; `on_end` hears
// why (the stream ends for it unless it has ended already). Tells `on_unheard` when nobody
// reads any more.
asio::awaitable<void> read_socket(int fd, runtime::mpsc::Sender<dbus::Bytes> sender,
                                  std::function<void(std::string)> on_end,
                                  std::function<void()> on_unheard) {
  asio::posix::stream_descriptor socket(co_await asio::this_coro::executor, fd);
  std::array<std::uint8_t, kDatagramSize> buffer;
  for (;;) {
    // A read, not a wait for readiness then a recv: Asio tries the read at once and only
    // then waits, so a frame costs one read and no re-arming of the descriptor. Each read
    // takes one record, and a busy socket's reads are posted like any completion, so the
    // worker serves the others between them.
    auto [failed, got] = co_await socket.async_read_some(
        asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
    // Asio calls every read of nothing the end of the file.
    if (failed == asio::error::eof) {
      if (at_end(socket.native_handle())) {
        on_end("BlueZ closed the notification socket");
        co_return;
      }
    } else if (failed) {
      on_end(fmt::format("reading the notification socket failed: {}", failed.message()));
      co_return;
    }
    if (!sender.send(dbus::Bytes(buffer.data(), buffer.data() + got))) {
      on_unheard();
      co_return;
    }
  }
}

}  // namespace

void State::attach_socket(std::shared_ptr<ValueStream> stream, int kept, int reading,
                          asio::any_io_executor reader) {
  // Shared: a task posted to the bus thread is copyable. A task dropped unrun (the
  // connection closed) closes both descriptors it carries.
  connection_->post([weak = weak_from_this(), stream = std::move(stream),
                     kept = std::make_shared<platform::fs::FileDescriptor>(kept),
                     reading = std::make_shared<platform::fs::FileDescriptor>(reading),
                     reader = std::move(reader)] {
    auto self = weak.lock();
    // A stream that ended meanwhile lets the socket go (BlueZ then releases it).
    if (!self || !stream->sender || stream->socket >= 0) return;
    stream->socket = kept->release();
    const std::weak_ptr<ValueStream> weak_stream = stream;
    auto on_end = [weak, weak_stream](std::string cause) {
      if (auto self = weak.lock()) self->socket_ended(weak_stream, std::move(cause));
    };
    auto on_unheard = [weak, weak_stream] {
      if (auto self = weak.lock()) self->let_go(weak_stream);
    };
    platform::runtime::spawn_detached(
        reader,
        read_socket(reading->release(), *stream->sender, std::move(on_end), std::move(on_unheard)));
  });
}

void State::watch_device(std::string device_path, std::chrono::milliseconds timeout,
                         std::function<bool(const ObjectCache&)> poll,
                         std::function<void()> expire) {
  {
    std::lock_guard lock(mutex_);
    if (poll(cache_)) return;
  }
  auto watch = std::make_shared<Watch>(Watch{std::move(device_path), std::move(poll), 0});
  watches_.push_back(watch);
  std::weak_ptr<State> weak = weak_from_this();
  watch->timer = connection_->start_timer(
      timeout, [weak, watch = std::weak_ptr<Watch>(watch), expire = std::move(expire)] {
        auto self = weak.lock();
        auto pending = watch.lock();
        if (!self || !pending) return;
        self->watches_.remove(pending);
        expire();
      });
}

asio::awaitable<Expected<dbus::Message, Error>> call(std::shared_ptr<State> state, std::string path,
                                                     std::string interface, std::string member,
                                                     std::vector<dbus::Value> arguments,
                                                     std::chrono::milliseconds timeout,
                                                     dbus::Receives receives) {
  auto message = dbus::Message::method_call(names::service, path, interface, member);
  if (!message) co_return unexpected(Error{Errc::failed, message.error().message()});
  for (const auto& argument : arguments) {
    auto appended = message->append(argument);
    if (!appended) co_return unexpected(Error{Errc::failed, appended.error().message()});
  }
  auto reply = co_await state->connection().async_call(std::move(*message), timeout, receives,
                                                       asio::use_awaitable);
  if (!reply) co_return unexpected(from_dbus(reply.error()));
  co_return std::move(*reply);
}

asio::awaitable<Expected<void, Error>> call_void(std::shared_ptr<State> state, std::string path,
                                                 std::string interface, std::string member,
                                                 std::vector<dbus::Value> arguments,
                                                 std::chrono::milliseconds timeout) {
  auto reply =
      co_await call(std::move(state), std::move(path), std::move(interface), std::move(member),
                    std::move(arguments), timeout, dbus::Receives::values);
  if (!reply) co_return unexpected(reply.error());
  co_return Expected<void, Error>{};
}

Error not_found(const std::string& what, const std::string& path) {
  return Error{Errc::not_found, fmt::format("{} {} not found", what, path)};
}

}  // namespace platform::bluez::detail
