/*
 * Writes a `UserResponse` as externally tagged JSON. `write_json` first walks the reply with
 * `holds_none` and fails before writing anything if a `None` turns up. Otherwise `write_response`
 * opens the outer object, keys it with the tag found at the variant's index in `kTags`, and visits
 * `write_content`. `write_content` writes the device summary for variants that have one, then that
 * variant's own members. `Multi` re-enters `write_response` for each gathered reply, and `to_json`
 * runs all of this on a fresh writer.
 */
#include "repl/response.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <string_view>
#include <type_traits>

namespace orvane::repl {

namespace {

using platform::json::Writer;
using R = UserResponse;

// The tags, in the variant's declared order; `None` has none.
constexpr std::array<std::string_view, std::variant_size_v<UserResponse::Variant> - 1> kTags = {
    "select",
    "list",
    "connect",
    "disconnect",
    "rename",
    "configure",
    "command",
    "start",
    "stop",
    "event",
    "led",
    "motor",
    "status_update",
    "erase_memory",
    "power_off",
    "info",
    "download_memory",
    "dfu",
    "buffer_pull",
    "buffer_info",
    "buffer_clear",
    "buffer_list",
    "buffer_export",
    "error",
    "multi",
};
// kTags must have one entry fewer than the variant has alternatives, and the alternative at index
// kTags.size() must be `None`. So `None` stays last, every other index has a tag, and adding a
// variant without a tag fails to compile.
static_assert(
    std::is_same_v<std::variant_alternative_t<kTags.size(), UserResponse::Variant>, R::None>);

// The summary is flattened into the variant's own object.
void write_summary(Writer& w, const DeviceInfo& info) {
  w.key("id").string(info.id);
  w.key("name").string(info.name);
  w.key("device");
  device::write_json(w, info.device);
  w.key("connected").boolean(info.connected);
}

void write_listed(Writer& w, const transport::DeviceDescriptor& listed) {
  transport::write_json(w, listed);
}

void write_listed(Writer& w, const ListedSerialPort& listed) { w.string(listed.name); }

void write_listed(Writer& w, const ListedSession& listed) {
  w.begin_object();
  w.key("id").string(listed.id);
  w.key("name").string(listed.name);
  w.end_object();
}

template <class T, class Item>
void write_list(Writer& w, std::string_view key, const std::vector<Item>& items, T write_item) {
  w.key(key).begin_array();
  for (const Item& item : items) write_item(w, item);
  w.end_array();
}

void write_response(Writer& w, const UserResponse& response);

// The variants that begin with a device summary (`error` has an optional one of its own).
template <class T>
concept HasSummary = requires(const T& reply) {
  { reply.info } -> std::same_as<const DeviceInfo&>;
};

// The content of each variant, in member order, inside the tag's object.
template <class T>
void write_content(Writer& w, const T& reply) {
  // The summary comes first for every variant with a plain `DeviceInfo info`. `Error`'s `info` is
  // an optional, so the concept does not match it.
  if constexpr (HasSummary<T>) {
    write_summary(w, reply.info);
  }
  if constexpr (std::is_same_v<T, R::List>) {
    write_list(w, "devices", reply.devices, [](Writer& out, const ListedDevice& listed) {
      // The alternative held picks the `write_listed` overload: the descriptor's own JSON, a
      // serial port as a bare string, or a session as an {"id","name"} object.
      std::visit([&out](const auto& one) { write_listed(out, one); }, listed);
    });
  } else if constexpr (std::is_same_v<T, R::Configure>) {
    w.key("config");
    write_json(w, reply.config);
  } else if constexpr (std::is_same_v<T, R::Command>) {
    w.key("command");
    device::write_json(w, reply.command);
  } else if constexpr (std::is_same_v<T, R::Info>) {
    w.key("device");
    device::write_json(w, reply.device);
  } else if constexpr (std::is_same_v<T, R::DownloadMemory>) {
    w.key("message").string(reply.message);
  } else if constexpr (std::is_same_v<T, R::Dfu>) {
    // Absent optionals drop their key entirely instead of writing null.
    if (reply.status) w.key("status").string(*reply.status);
    if (reply.percentage) w.key("percentage").unsigned_integer(*reply.percentage);
  } else if constexpr (std::is_same_v<T, R::BufferPull>) {
    write_list(w, "sensors", reply.sensors,
               [](Writer& out, const buffering::SensorData& data) { write_json(out, data); });
  } else if constexpr (std::is_same_v<T, R::BufferInfo>) {
    w.key("acquisition");
    buffering::write_json(w, reply.acquisition);
    w.key("device_config");
    // Unlike `Dfu`, the key is always written, with null standing in for a missing configuration.
    if (reply.device_config) {
      device::write_json(w, *reply.device_config);
    } else {
      w.null();
    }
  } else if constexpr (std::is_same_v<T, R::BufferClear>) {
    w.key("message").string(reply.message);
  } else if constexpr (std::is_same_v<T, R::BufferList>) {
    write_list(w, "acquisitions", reply.acquisitions,
               [](Writer& out, const buffering::AcquisitionInfo& info) { write_json(out, info); });
  } else if constexpr (std::is_same_v<T, R::BufferExport>) {
    w.key("format").string(buffering::debug_text(reply.format));
    write_list(w, "files", reply.files,
               [](Writer& out, const std::string& file) { out.string(file); });
  } else if constexpr (std::is_same_v<T, R::Error>) {
    w.key("message").string(reply.message);
    // `Error` puts "message" before the summary, the reverse of the other variants.
    if (reply.info) write_summary(w, *reply.info);
  } else if constexpr (std::is_same_v<T, R::Multi>) {
    // Nested replies go through `write_response` again. `holds_none` has already checked them at
    // every depth, so its precondition holds.
    write_list(w, "responses", reply.responses, write_response);
  }
}

// Only called on replies that hold no `None`.
void write_response(Writer& w, const UserResponse& response) {
  w.begin_object();
  // A `None` would index one past the end of kTags, which is why callers must rule it out first.
  w.key(kTags[response.value.index()]).begin_object();
  std::visit([&w](const auto& reply) { write_content(w, reply); }, response.value);
  w.end_object();
  w.end_object();
}

bool holds_none(const UserResponse& response) {
  if (response.is<R::None>()) return true;
  const auto* multi = response.get_if<R::Multi>();
  // Recurses into nested `Multi` lists, so a `None` at any depth is found; an empty list holds
  // none.
  return multi != nullptr && std::ranges::any_of(multi->responses, holds_none);
}

}  // namespace

platform::Expected<void, std::string> write_json(Writer& w, const UserResponse& response) {
  // Checked before anything is written, so a failure leaves no half-written reply behind.
  if (holds_none(response)) return platform::unexpected(std::string(kNoneNotSerializable));
  write_response(w, response);
  return {};
}

platform::Expected<std::string, std::string> to_json(const UserResponse& response,
                                                     platform::json::Layout layout) {
  Writer w(layout);
  // On failure the error string is moved out and the partly used writer is discarded.
  if (auto written = write_json(w, response); !written) {
    return platform::unexpected(std::move(written).error());
  }
  return w.take();
}

// `info` defaults to none, giving a bare {"error":{"message":...}}.
UserResponse error_reply(std::string_view message, std::optional<DeviceInfo> info) {
  return UserResponse{UserResponse::Error{std::string(message), std::move(info)}};
}

}  // namespace orvane::repl
