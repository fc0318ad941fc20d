// The error values of device links (`TransportError`) and of the LSL publisher
// (`VexoError`): plain values with a fixed English message per variant and no separate
// cause. Like every error type of the project they offer `kind()`, to tell variants apart,
// and `message()`, the whole text shown to people (their display form).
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
  // "unable to connect to Serial (Port name required)"
  std::string message() const { return display(); }
  // The variant's first text: StartScan's and StopScan's reason, InvalidHandle's handle,
  // ConnectionFailed's target; empty otherwise.
  const std::string& parameter() const { return parameter_; }
  // ConnectionFailed's reason; empty otherwise.
  const std::string& reason() const { return reason_; }

  // The display form, the same text as `message()`.
  std::string display() const;
  // "ReadFailed", "ConnectionFailed(\"Serial\", \"Port name required\")"
  std::string debug() const;

  bool operator==(const TransportError&) const = default;

 private:
  Kind kind_;
  std::string parameter_;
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
  // "BLE Error: le-connection-abort-by-local"
  std::string message() const { return display(); }
  // The variant's text (a message, target, library message or input); empty otherwise.
  const std::string& parameter() const { return parameter_; }

  // The display form, the same text as `message()`.
  std::string display() const;
  // "WriteFailed", "Lsl(\"ecg stream not initialized\")"
  std::string debug() const;

  bool operator==(const VexoError&) const = default;

 private:
  VexoError(Kind kind, std::string parameter) : kind_(kind), parameter_(std::move(parameter)) {}

  Kind kind_;
  std::string parameter_;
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
