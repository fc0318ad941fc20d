// The command language's own value enumerations: a two-way switch and the source of a
// device listing. Their words ("off", "on"; "ble", "serial", "devices") are what the
// grammar accepts, their variant names what the debug text of a command shows.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "device/vocabulary.hpp"
#include "platform/json/writer.hpp"

namespace orvane::repl {

enum class OnOff : std::uint8_t { Off, On };

std::string_view debug_text(OnOff state);  // "Off", "On"
std::string_view json_text(OnOff state);   // "off", "on"
void write_json(platform::json::Writer& w, OnOff state);

// Where `list` looks: discovered BLE devices, serial ports, or connected devices.
enum class ListSource : std::uint8_t { Ble, Serial, Devices };

std::string_view debug_text(ListSource source);  // "Ble", "Serial", "Devices"

}  // namespace orvane::repl

template <>
struct orvane::device::CommandWords<orvane::repl::OnOff> {
  using OnOff = orvane::repl::OnOff;
  static constexpr std::array<Word<OnOff>, 2> list{{
      {"off", OnOff::Off},
      {"on", OnOff::On},
  }};
};

template <>
struct orvane::device::CommandWords<orvane::repl::ListSource> {
  using ListSource = orvane::repl::ListSource;
  static constexpr std::array<Word<ListSource>, 3> list{{
      {"ble", ListSource::Ble},
      {"serial", ListSource::Serial},
      {"devices", ListSource::Devices},
  }};
};
