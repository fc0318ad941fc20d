// A device in its bootloader, held in memory behind a DFU link: it answers every request
// as a well-behaved bootloader does (objects, running CRC-32, receipts at the interval the
// host set), records what it was sent, and lets a test replace any answer to play a
// faulty or hostile device.
#pragma once

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dfu/link.hpp"
#include "platform/runtime/mpsc.hpp"

namespace test_support {

class ScriptedBootloader {
 public:
  using Bytes = orvane::dfu::Bytes;

  // What the device does instead of its own answer to one request.
  struct Reply {
    enum class Kind { Normal, Custom, Silent, Drop } kind = Kind::Normal;
    Bytes bytes;  // for Custom
    static Reply normal() { return {}; }
    static Reply custom(Bytes bytes) { return {Kind::Custom, std::move(bytes)}; }
    static Reply silent() { return {Kind::Silent, {}}; }
    static Reply drop() { return {Kind::Drop, {}}; }
  };

  struct Settings {
    std::uint8_t version = 1;
    std::uint16_t mtu = 240;
    std::uint32_t command_max_size = 512;
    std::uint32_t data_max_size = 4096;
    std::chrono::nanoseconds read_timeout = std::chrono::seconds(30);
    // Given each request as sent (opcode first) and the count of data objects executed
    // so far; Normal keeps the device's own answer.
    std::function<Reply(const Bytes& request, std::size_t executed_data_objects)> script;
  };

  // What the device saw, in order.
  struct Log {
    std::mutex mutex;
    std::vector<Bytes> requests;
    Bytes command_object;  // the last executed command object
    Bytes image;           // every executed data object, in order
    std::size_t receipts = 0;
  };

  class Link final : public orvane::dfu::DfuLink {
   public:
    Link(Settings settings, std::shared_ptr<Log> log)
        : settings_(std::move(settings)), log_(std::move(log)) {
      auto [tx, rx] = platform::runtime::mpsc::channel<Bytes>();
      tx_ = std::move(tx);
      rx_.emplace(std::move(rx));
    }

    asio::awaitable<platform::Expected<std::size_t, std::string>> write(Bytes request) override {
      if (!tx_) co_return platform::unexpected(std::string("not connected"));
      const std::size_t count = request.size() - (request[0] == 0x08 ? 1 : 0);
      {
        std::lock_guard lock(log_->mutex);
        log_->requests.push_back(request);
      }
      Reply reply = settings_.script ? settings_.script(request, executed_data_) : Reply::normal();
      // The device takes every request in; the script only changes what it says back.
      auto own = answer(request);
      switch (reply.kind) {
        case Reply::Kind::Normal:
          if (own) notify(std::move(*own));
          break;
        case Reply::Kind::Custom:
          notify(std::move(reply.bytes));
          break;
        case Reply::Kind::Silent:
          break;
        case Reply::Kind::Drop:
          tx_.reset();
          break;
      }
      co_return count;
    }
    platform::runtime::mpsc::Receiver<Bytes>& notifications() override { return *rx_; }
    std::chrono::nanoseconds read_timeout() const override { return settings_.read_timeout; }

   private:
    void notify(Bytes bytes) {
      if (tx_) (void)tx_->send(std::move(bytes));
    }
    static void put32(Bytes& out, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    Bytes ok(std::uint8_t op) const { return {0x60, op, 0x01}; }

    std::optional<Bytes> answer(const Bytes& r) {
      const std::uint8_t op = r[0];
      Bytes out = ok(op);
      switch (op) {
        case 0x00:
          out.push_back(settings_.version);
          break;
        case 0x01:
          type_ = r[1];
          object_.clear();
          writes_ = 0;
          crc_ = type_ == 2 ? image_crc_ : 0;
          break;
        case 0x02:
          prn_ = static_cast<std::uint16_t>(r[1] | (r[2] << 8));
          break;
        case 0x03:
          put32(out, static_cast<std::uint32_t>((type_ == 2 ? image_size_ : 0) + object_.size()));
          put32(out, crc_);
          break;
        case 0x04: {
          std::lock_guard lock(log_->mutex);
          if (type_ == 1) {
            log_->command_object = object_;
          } else {
            log_->image.insert(log_->image.end(), object_.begin(), object_.end());
            image_size_ += object_.size();
            image_crc_ = crc_;
            ++executed_data_;
          }
          object_.clear();
          break;
        }
        case 0x06:
          type_ = r[1];
          put32(out, r[1] == 1 ? settings_.command_max_size : settings_.data_max_size);
          put32(out, 0);
          put32(out, 0);
          break;
        case 0x07:
          out.push_back(static_cast<std::uint8_t>(settings_.mtu & 0xFF));
          out.push_back(static_cast<std::uint8_t>(settings_.mtu >> 8));
          break;
        case 0x08: {
          object_.insert(object_.end(), r.begin() + 1, r.end());
          crc_ = static_cast<std::uint32_t>(
              ::crc32(crc_, r.data() + 1, static_cast<uInt>(r.size() - 1)));
          ++writes_;
          if (prn_ == 0 || writes_ % prn_ != 0) return std::nullopt;
          out = ok(0x03);
          put32(out, static_cast<std::uint32_t>(object_.size()));
          put32(out, crc_);
          std::lock_guard lock(log_->mutex);
          ++log_->receipts;
          break;
        }
        default:
          out = {0x60, op, 0x02};
          break;
      }
      return out;
    }

    Settings settings_;
    std::shared_ptr<Log> log_;
    std::optional<platform::runtime::mpsc::Sender<Bytes>> tx_;
    std::optional<platform::runtime::mpsc::Receiver<Bytes>> rx_;
    std::uint8_t type_ = 0;
    std::uint16_t prn_ = 0;
    std::size_t writes_ = 0;
    std::size_t executed_data_ = 0;
    Bytes object_;
    std::uint32_t crc_ = 0;  // of the selected type's bytes so far
    std::uint32_t image_crc_ = 0;
    std::size_t image_size_ = 0;
  };

  static std::unique_ptr<Link> link(Settings settings, std::shared_ptr<Log> log) {
    return std::make_unique<Link>(std::move(settings), std::move(log));
  }
};

}  // namespace test_support
