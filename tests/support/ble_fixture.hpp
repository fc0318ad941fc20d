// BLE links against the fake BlueZ on a private bus: each test gets its own bus, its own
// BLE manager (shorter BlueZ time-outs than the process's) and its own registry, so tests
// never share what the process-wide ones would keep.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/log.hpp"
#include "sim/fake_bluez.hpp"
#include "support/run_async.hpp"
#include "transport/ble_device.hpp"

// g++ 12: see "Inlined coroutine lambdas" in docs/conventions.md.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace test_support {

// The fixture speaks the link's own vocabulary.
using namespace orvane::transport;

using namespace std::chrono_literals;
using platform::dbus::Bytes;
using platform::dbus::Value;

// Sets (or unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) previous_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (previous_)
      ::setenv(name_, previous_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

inline asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Waits long enough that a loaded test machine never mistakes a slow fake for a fault.
inline platform::bluez::Options quick_options() {
  platform::bluez::Options options;
  options.call_timeout = 5s;
  options.connect_timeout = 5s;
  options.services_resolved_timeout = 5s;
  return options;
}

// For tests of waits that must run out: short enough to keep them quick.
inline platform::bluez::Options expiring_options() {
  platform::bluez::Options options = quick_options();
  options.connect_timeout = 300ms;
  options.services_resolved_timeout = 300ms;
  return options;
}

// A 227-byte frame that carries its sequence number.
inline Bytes numbered_frame(std::uint32_t sequence) {
  Bytes frame(227, 0);
  for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  frame[226] = static_cast<std::uint8_t>(sequence * 13);
  return frame;
}

inline bool contains(const std::vector<std::string>& messages, std::string_view message) {
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

class BleTest : public ::testing::Test {
 protected:
  explicit BleTest(std::vector<std::string> adapters = {"hci0"},
                   platform::bluez::Options options = quick_options())
      : env_(std::move(adapters)), adapter_env_(kAdapterVariable, nullptr), cell_(options) {}
  void SetUp() override { ASSERT_TRUE(env_.ok()) << env_.error(); }

  sim::FakeBluez& fake() { return env_.fake(); }

  // A device BlueZ already knows (no discovery needed) with the given options.
  std::string add_device(const std::string& address, platform::dbus::PropertyMap options,
                         const std::string& adapter = "hci0") {
    options.emplace("Known", Value(true));
    auto path = fake().add_device(adapter, address, options);
    EXPECT_TRUE(path) << path.error();
    return path ? *path : std::string();
  }

  asio::awaitable<std::optional<BleDevice>> new_link() {
    auto manager = co_await cell_.get();
    EXPECT_TRUE(manager) << manager.error().display();
    if (!manager) co_return std::nullopt;
    co_return BleDevice(*manager, registry_);
  }

  asio::awaitable<bool> registered(std::string identity) {
    auto registry = co_await registry_->read();
    co_return registry->contains(identity);
  }

  platform::log::Capture log_;
  sim::BluezEnvironment env_;
  ScopedEnv adapter_env_;
  BleManagerCell cell_;
  BleRegistry registry_ = make_registry();
};

}  // namespace test_support
