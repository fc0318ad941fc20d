#include "platform/dbus/error.hpp"

namespace platform::dbus {

std::string Error::text() const {
  if (name.empty()) return message;
  if (message.empty()) return name;
  return name + ": " + message;
}

bool Error::is_timeout() const { return name == error_names::timed_out; }

bool Error::is_service_unknown() const {
  return name == error_names::service_unknown || name == error_names::name_has_no_owner;
}

bool Error::is_disconnected() const { return name == error_names::disconnected; }

Error make_error(std::string_view name, std::string message) {
  return Error{std::string(name), std::move(message)};
}

}  // namespace platform::dbus
