/*
 * Renders a `ConfigCommand` in two forms: one line of debug text, and externally tagged JSON. Both
 * forms walk the same per-variant field list in `fields`, which passes each field name and value
 * to a callback. The debug path prints each pair into a struct layout, and the JSON path writes a
 * key and a value. The index of the active variant picks its display name and its JSON tag from
 * `kNames`, so that table must hold exactly one entry per variant, in variant order.
 */
#include "repl/config_command.hpp"

#include <array>
#include <string_view>

#include "platform/text/debug_form.hpp"

namespace orvane::repl {

namespace {

using C = ConfigCommand;

struct Names {
  std::string_view debug;  // the variant name
  std::string_view tag;    // the JSON tag
};
// The table is indexed by `value.index()`, so entry 3 must be Eda because Eda is the fourth
// alternative. If the variant is reordered and this table is not, every command after the moved
// entry gets the wrong name and the wrong tag.
constexpr std::array<Names, std::variant_size_v<C::Variant>> kNames{{
    {"Sensors", "sensors"},
    {"Ecg", "ecg"},
    {"Emg", "emg"},
    {"Eda", "eda"},
    {"Ppg", "ppg"},
    {"Imu", "imu"},
    {"Temperature", "temperature"},
    {"Filtering", "filtering"},
    {"HighGain", "high_gain"},
    {"Memory", "memory"},
    {"LowLatency", "low_latency"},
    {"BlePower", "ble_power"},
    {"Night", "night"},
}};

// Every variant lists its fields once, in declared order, to a visitor that either prints
// or writes them.
template <class F>
void exg_fields(const C::ExgFields& v, F&& f) {
  f("fs", v.fs);
  f("dc_notch", v.dc_notch);
  f("mains_notch", v.mains_notch);
  f("bandpass", v.bandpass);
  f("bandpass_low", v.bandpass_low);
  f("bandpass_high", v.bandpass_high);
}

// The final else covers Filtering, HighGain, LowLatency and Night, the four variants that hold
// only `state`. A new variant with no branch of its own falls into it and compiles only if it also
// has a `state` member.
template <class F>
void fields(const C::Variant& value, F&& f) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, C::Sensors>) {
          f("ecg", v.ecg);
          f("emg", v.emg);
          f("eda", v.eda);
          f("imu", v.imu);
          f("ppg", v.ppg);
        } else if constexpr (std::is_same_v<T, C::Ecg> || std::is_same_v<T, C::Emg>) {
          // Ecg and Emg both bind to their shared `ExgFields` base, so they print the same six
          // fields.
          exg_fields(v, f);
        } else if constexpr (std::is_same_v<T, C::Eda>) {
          // Eda writes the shared fields first and its own `freq` last, so `freq` is the final key
          // in both outputs.
          exg_fields(v, f);
          f("freq", v.freq);
        } else if constexpr (std::is_same_v<T, C::Ppg>) {
          f("sps", v.sps);
          f("led_ir", v.led_ir);
          f("led_red", v.led_red);
          f("led_green", v.led_green);
          f("led_blue", v.led_blue);
          f("sens", v.sens);
          f("avg", v.avg);
        } else if constexpr (std::is_same_v<T, C::Imu>) {
          f("fs", v.fs);
          f("acc_range", v.acc_range);
          f("gyro_range", v.gyro_range);
        } else if constexpr (std::is_same_v<T, C::Temperature>) {
          f("fs", v.fs);
        } else if constexpr (std::is_same_v<T, C::Memory>) {
          f("mode", v.mode);
        } else if constexpr (std::is_same_v<T, C::BlePower>) {
          f("power", v.power);
        } else {
          f("state", v.state);
        }
      },
      value);
}

// ---- JSON values ----

void json_value(platform::json::Writer& w, double rate) { w.number(rate); }
void json_value(platform::json::Writer& w, std::uint8_t n) { w.unsigned_integer(n); }
void json_value(platform::json::Writer& w, std::uint16_t n) { w.unsigned_integer(n); }
void json_value(platform::json::Writer& w, std::uint32_t n) { w.unsigned_integer(n); }
void json_value(platform::json::Writer& w, OnOff v) { write_json(w, v); }
void json_value(platform::json::Writer& w, device::MainsNotch v) { device::write_json(w, v); }
void json_value(platform::json::Writer& w, device::AccelRange v) { device::write_json(w, v); }
void json_value(platform::json::Writer& w, device::GyroRange v) { device::write_json(w, v); }
void json_value(platform::json::Writer& w, device::PpgSensitivity v) { device::write_json(w, v); }
void json_value(platform::json::Writer& w, device::MemoryMode v) { device::write_json(w, v); }
void json_value(platform::json::Writer& w, device::BlePower v) { device::write_json(w, v); }
// An absent optional is written as JSON null rather than skipped, so every key of the variant
// always appears. A present one goes to the overload for its value type.
template <class T>
void json_value(platform::json::Writer& w, const std::optional<T>& v) {
  if (v) {
    json_value(w, *v);
  } else {
    w.null();
  }
}

}  // namespace

std::string debug_text(const ConfigCommand& command) {
  std::string out;
  platform::text::DebugStruct s(out, kNames[command.value.index()].debug);
  fields(command.value, [&](std::string_view name, const auto& value) { s.field(name, value); });
  s.finish();
  return out;
}

// The tag object wraps a second object that holds the fields. For example, a Temperature with no
// rate given writes {"temperature":{"fs":null}}.
void write_json(platform::json::Writer& w, const ConfigCommand& command) {
  w.begin_object();
  w.key(kNames[command.value.index()].tag);
  w.begin_object();
  fields(command.value, [&](std::string_view name, const auto& value) {
    w.key(name);
    json_value(w, value);
  });
  w.end_object();
  w.end_object();
}

}  // namespace orvane::repl
