/*
 * Tests the text forms of the configuration error types. For each TransportError and VexoError
 * case, message(), display() and fmt formatting must all give the same display text. debug() must
 * give the variant name with its arguments quoted. The kind and field accessors are checked
 * separately.
 */
#include "config/error.hpp"

#include <gtest/gtest.h>

namespace orvane::config {
namespace {

TEST(TransportError, DisplayAndDebugTexts) {
  // An empty argument still gets its parentheses and quotes. Quotes, backslashes and newlines are
  // escaped in the debug text but kept raw in the display text.
  const struct {
    TransportError error;
    const char* display;
    const char* debug;
  } cases[] = {
      {TransportError::Adapter, "no BLE adapter found", "Adapter"},
      {TransportError::start_scan("Bluetooth is off."),
       "unable to start BLE scan (Bluetooth is off.)", R"(StartScan("Bluetooth is off."))"},
      {TransportError::start_scan(""), "unable to start BLE scan ()", R"(StartScan(""))"},
      {TransportError::stop_scan("busy"), "unable to stop BLE scan (busy)", R"(StopScan("busy"))"},
      {TransportError::DeviceNotFound, "could not find device", "DeviceNotFound"},
      {TransportError::connection_failed("Serial", "Port name required"),
       "unable to connect to Serial (Port name required)",
       R"(ConnectionFailed("Serial", "Port name required"))"},
      {TransportError::SubscribeTimeout, "subscribe timed out (possible pairing request)",
       "SubscribeTimeout"},
      {TransportError::invalid_handle("a\"b\\c\nd"), "provided local name is invalid: a\"b\\c\nd",
       R"(InvalidHandle("a\"b\\c\nd"))"},
      {TransportError::Disconnected, "no device connected", "Disconnected"},
      {TransportError::WriteFailed, "write failed", "WriteFailed"},
      {TransportError::ReadFailed, "read failed", "ReadFailed"},
      {TransportError::NoNewData, "no new data available", "NoNewData"},
  };
  // All three routes to the display text must agree in every case.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.display);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(TransportError, VariantsAreToldApartByKind) {
  const TransportError e = TransportError::Disconnected;
  // A variant built from the constant reports that constant as its kind.
  EXPECT_EQ(e.kind(), TransportError::Disconnected);
  const TransportError c = TransportError::connection_failed("Serial", "why");
  // connection_failed's two arguments come back through parameter() and reason() in that order.
  EXPECT_EQ(c.parameter(), "Serial");
  EXPECT_EQ(c.reason(), "why");
}

TEST(VexoError, DisplayAndDebugTexts) {
  const struct {
    VexoError error;
    const char* display;
    const char* debug;
  } cases[] = {
      {VexoError::other("plain text"), "plain text", R"(Other("plain text"))"},
      {VexoError::connection_failed("outlet"), "failed to connect to outlet",
       R"(ConnectionFailed("outlet"))"},
      {VexoError::WriteFailed, "failed to write data", "WriteFailed"},
      {VexoError::ReadFailed, "failed to read data", "ReadFailed"},
      {VexoError::ble("le-connection-abort-by-local"), "BLE Error: le-connection-abort-by-local",
       R"(Ble("le-connection-abort-by-local"))"},
      {VexoError::invalid_input("x"), "invalid input x", R"(InvalidInput("x"))"},
      {VexoError::lsl("ecg stream not initialized"), "ecg stream not initialized",
       R"(Lsl("ecg stream not initialized"))"},
  };
  // The other and lsl variants display their text unchanged, with no prefix.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.display);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  // A variant built by a factory function reports its matching kind.
  EXPECT_EQ(VexoError::lsl("m").kind(), VexoError::Lsl);
}

}  // namespace
}  // namespace orvane::config
