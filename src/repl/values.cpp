/*
 * Text forms of the command values: capitalised variant names for debug text, and lowercase words
 * for JSON.
 */
#include "repl/values.hpp"

namespace orvane::repl {

std::string_view debug_text(OnOff state) { return state == OnOff::On ? "On" : "Off"; }

std::string_view json_text(OnOff state) { return state == OnOff::On ? "on" : "off"; }

void write_json(platform::json::Writer& w, OnOff state) { w.string(json_text(state)); }

std::string_view debug_text(ListSource source) {
  switch (source) {
    case ListSource::Ble:
      return "Ble";
    case ListSource::Serial:
      return "Serial";
    case ListSource::Devices:
      return "Devices";
  }
  // Reached only for a value outside the enumerators, which falls back to Ble's name.
  return "Ble";
}

}  // namespace orvane::repl
