// The error values of device links (`TransportError`) and of the LSL publisher
// (`VexoError`): plain values with a fixed English message per variant and no separate
// cause. Callers tell variants apart with `kind()`.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::config {

class TransportError {
 public:
  enum class Kind : std::uint8_t {
    Adapter,           // "no BLE adapter found"
    StartScan,         // "unable to start BLE scan ({})"
    StopScan,          // "unable to stop BLE scan ({})"
    DeviceNotFound,    // "could not find device"
    ConnectionFailed,  // "unable to connect to {target} ({reason})"
    SubscribeTimeout,  // "subscribe timed out (possible pairing request)"
    InvalidHandle,     // "provided local name is invalid: {}"
    Disconnected,      // "no device connected"
    WriteFailed,       // "write failed"
    ReadFailed,        // "read failed"
    NoNewData,         // "no new data available"
  };
  using enum Kind;

  // A variant without parameters (for one with parameters, its texts are empty).
  TransportError(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  static TransportError start_scan(std::string reason);
  static TransportError stop_scan(std::string reason);
  static TransportError connection_failed(std::string target, std::string reason);
  static TransportError invalid_handle(std::string handle);

  Kind kind() const { return kind_; }
  // The text parameter (StartScan, StopScan, InvalidHandle) or ConnectionFailed's target.
  const std::string& text() const { return text_; }
  // ConnectionFailed's reason; empty otherwise.
  const std::string& reason() const { return reason_; }

  // "unable to connect to Serial (Port name required)"
  std::string display() const;
  // "ReadFailed", "ConnectionFailed(\"Serial\", \"Port name required\")"
  std::string debug() const;

  bool operator==(const TransportError&) const = default;

 private:
  Kind kind_;
  std::string text_;
  std::string reason_;
};

class VexoError {
 public:
  enum class Kind : std::uint8_t {
    Other,             // "{}"
    ConnectionFailed,  // "failed to connect to {}"
    WriteFailed,       // "failed to write data"
    ReadFailed,        // "failed to read data"
    Ble,               // "BLE Error: {}" with the BLE library's own message
    InvalidInput,      // "invalid input {}"
    Lsl,               // "{}"
  };
  using enum Kind;

  // A variant without parameters (for one with a parameter, its text is empty).
  VexoError(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  static VexoError other(std::string message);
  static VexoError connection_failed(std::string target);
  static VexoError ble(std::string library_message);
  static VexoError invalid_input(std::string input);
  static VexoError lsl(std::string message);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  std::string display() const;
  // "WriteFailed", "Lsl(\"ecg stream not initialized\")"
  std::string debug() const;

  bool operator==(const VexoError&) const = default;

 private:
  VexoError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

}  // namespace orvane::config

// `{}` gives the display text.
template <>
struct fmt::formatter<orvane::config::TransportError> : fmt::formatter<std::string_view> {
  auto format(const orvane::config::TransportError& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
template <>
struct fmt::formatter<orvane::config::VexoError> : fmt::formatter<std::string_view> {
  auto format(const orvane::config::VexoError& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
