// A device link held entirely in memory, for driving a device session without a device:
// the test pushes frames into it, sees every frame written to it, and decides whether
// writes fail and when the link goes down.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/error.hpp"
#include "platform/runtime/mpsc.hpp"
#include "transport/transport.hpp"

namespace test_support {

class ScriptedLink final : public orvane::transport::Transport {
 public:
  using Bytes = orvane::transport::Bytes;
  using Clock = std::chrono::steady_clock;

  struct Write {
    Bytes bytes;
    Clock::time_point at;
  };

  // What the test sees and steers; outlives the link, which the session owns.
  struct State {
    std::mutex mutex;
    std::vector<Write> writes;
    bool connected = true;
    std::optional<orvane::config::TransportError> write_error;  // every write fails with it
    int disconnects = 0;
    std::optional<platform::runtime::mpsc::Sender<Bytes>> frames_tx;

    std::vector<Bytes> written() {
      std::lock_guard lock(mutex);
      std::vector<Bytes> all;
      for (const auto& w : writes) all.push_back(w.bytes);
      return all;
    }
    // A frame from the device; false once the link's frames have ended.
    bool push(Bytes frame) {
      std::lock_guard lock(mutex);
      return frames_tx && frames_tx->send(std::move(frame)).has_value();
    }
    void fail_writes(std::optional<orvane::config::TransportError> error) {
      std::lock_guard lock(mutex);
      write_error = std::move(error);
    }
    void set_connected(bool up) {
      std::lock_guard lock(mutex);
      connected = up;
    }
    int disconnect_count() {
      std::lock_guard lock(mutex);
      return disconnects;
    }
    // The device drops the link: its frames end after those already queued.
    void drop() {
      std::lock_guard lock(mutex);
      connected = false;
      frames_tx.reset();
    }
  };

  explicit ScriptedLink(std::shared_ptr<State> state)
      : state_(std::move(state)), frames_(make_frames(*state_)) {}

  asio::awaitable<std::optional<orvane::transport::DeviceDescriptor>> get_descriptor() override {
    co_return std::nullopt;
  }
  asio::awaitable<bool> is_connected() override {
    std::lock_guard lock(state_->mutex);
    co_return state_->connected;
  }
  asio::awaitable<platform::Expected<void, orvane::config::TransportError>> connect(
      std::optional<std::string>) override {
    co_return platform::Expected<void, orvane::config::TransportError>();
  }
  asio::awaitable<void> disconnect() override {
    std::lock_guard lock(state_->mutex);
    ++state_->disconnects;
    state_->connected = false;
    state_->frames_tx.reset();
    co_return;
  }
  asio::awaitable<platform::Expected<void, orvane::config::TransportError>> write(
      Bytes bytes) override {
    std::lock_guard lock(state_->mutex);
    if (state_->write_error) co_return platform::unexpected(*state_->write_error);
    if (!state_->connected) {
      co_return platform::unexpected(
          orvane::config::TransportError(orvane::config::TransportError::Disconnected));
    }
    state_->writes.push_back({std::move(bytes), Clock::now()});
    co_return platform::Expected<void, orvane::config::TransportError>();
  }
  asio::awaitable<platform::Expected<Bytes, orvane::config::TransportError>> read() override {
    auto next = co_await frames_.recv();
    if (!next) {
      co_return platform::unexpected(
          orvane::config::TransportError(orvane::config::TransportError::NoNewData));
    }
    co_return std::move(*next);
  }
  platform::runtime::mpsc::Receiver<Bytes>& frames() override { return frames_; }

 private:
  static platform::runtime::mpsc::Receiver<Bytes> make_frames(State& state) {
    auto [tx, rx] = platform::runtime::mpsc::channel<Bytes>();
    state.frames_tx = std::move(tx);
    return std::move(rx);
  }

  std::shared_ptr<State> state_;
  platform::runtime::mpsc::Receiver<Bytes> frames_;
};

}  // namespace test_support
