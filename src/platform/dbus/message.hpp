// One D-Bus message (RAII over a libdbus DBusMessage reference), with typed appending
// and reading of its arguments as `Value`s.
//
// Copies share the underlying message (libdbus reference counting). A message is built
// on one thread and then handed to the connection; once sent it must not be changed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dbus/error.hpp"
#include "platform/dbus/value.hpp"
#include "platform/result/expected.hpp"

struct DBusMessage;

namespace platform::dbus {

class Message {
 public:
  enum class Type { invalid, method_call, method_return, error, signal };

  Message() = default;
  // Takes over one reference the caller owns.
  static Message adopt(DBusMessage* message);
  // Adds a reference of its own.
  static Message share(DBusMessage* message);

  Message(const Message& other);
  Message& operator=(const Message& other);
  Message(Message&& other) noexcept;
  Message& operator=(Message&& other) noexcept;
  ~Message();

  // Names are checked before libdbus sees them (it aborts on invalid ones); an empty
  // destination is allowed and means "no destination".
  static Expected<Message, Error> method_call(std::string_view destination, std::string_view path,
                                              std::string_view interface, std::string_view member);
  static Expected<Message, Error> signal(std::string_view path, std::string_view interface,
                                         std::string_view member);
  // Error replies, for peers built on this layer (tests).
  static Expected<Message, Error> error_reply(const Message& call, std::string_view name,
                                              std::string_view text);
  static Expected<Message, Error> method_return(const Message& call);

  explicit operator bool() const { return message_ != nullptr; }
  DBusMessage* get() const { return message_; }

  Type type() const;
  std::string path() const;
  std::string interface() const;
  std::string member() const;
  std::string sender() const;
  std::string destination() const;
  std::string error_name() const;
  std::string signature() const;

  // Appends one argument; the value's signature is checked first (an array whose items
  // do not match its element signature, for instance, is refused).
  Expected<void, Error> append(const Value& value);

  // All arguments, in order.
  Expected<std::vector<Value>, Error> arguments() const;

  // The error an error reply carries: its name and its first argument when that is a text.
  Error to_error() const;

 private:
  explicit Message(DBusMessage* message) : message_(message) {}
  DBusMessage* message_ = nullptr;
};

}  // namespace platform::dbus
