// Throughput of a firmware transfer over a scripted bootloader held in memory, against the
// same link driven with no protocol code at all (the same writes of MTU bytes and the same
// receipts). A real BLE link carries some 10–100 KB/s; the protocol code, CRC-32 included,
// must be far faster than the link so that it is never the bottleneck.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <memory>

#include "dfu/bootloader.hpp"
#include "support/scripted_bootloader.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // see docs/conventions.md

namespace {

using namespace orvane;
using test_support::ScriptedBootloader;

constexpr std::size_t kImageSize = 256 * 1024;

dfu::Bytes image() {
  dfu::Bytes bytes(kImageSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return bytes;
}

void run(asio::io_context& io, std::function<asio::awaitable<void>()> body) {
  asio::co_spawn(io, body(), asio::detached);
  io.run();
  io.restart();
}

void BM_TransferOverScriptedLink(benchmark::State& state) {
  const auto firmware = image();
  const dfu::Bytes init(141, 1);
  asio::io_context io;
  for (auto _ : state) {
    auto log = std::make_shared<ScriptedBootloader::Log>();
    bool ok = false;
    run(io, [&]() -> asio::awaitable<void> {
      auto connection =
          co_await dfu::BootloaderConnection::create(ScriptedBootloader::link({}, log));
      if (!connection) co_return;
      auto sent = co_await connection->send_init_packet(init);
      auto flashed = co_await connection->send_firmware(firmware, false);
      ok = sent && flashed;
    });
    if (!ok || log->image.size() != firmware.size()) state.SkipWithError("transfer failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_TransferOverScriptedLink)->Unit(benchmark::kMillisecond);

// The link's own speed: the device model fed the transfer's writes and receipts directly.
void BM_ScriptedLinkAlone(benchmark::State& state) {
  const auto firmware = image();
  asio::io_context io;
  for (auto _ : state) {
    auto log = std::make_shared<ScriptedBootloader::Log>();
    run(io, [&]() -> asio::awaitable<void> {
      auto link = ScriptedBootloader::link({}, log);
      // Requests are named before they are awaited (docs/conventions.md).
      const dfu::Bytes receipts{0x02, 0x02, 0x00};
      const dfu::Bytes create{0x01, 0x02, 0x00, 0x10, 0x00, 0x00};
      const dfu::Bytes crc{0x03};
      const dfu::Bytes execute{0x04};
      auto request = [&](const dfu::Bytes& bytes) -> asio::awaitable<void> {
        auto copy = bytes;
        co_await link->write(std::move(copy));
        co_await link->notifications().recv();
      };
      co_await request(receipts);
      for (std::size_t object = 0; object < kImageSize; object += 4096) {
        co_await request(create);
        std::size_t writes = 0;
        for (std::size_t at = object; at < object + 4096; at += 240) {
          const std::size_t end = std::min(at + 240, object + 4096);
          dfu::Bytes chunk{0x08};
          chunk.insert(chunk.end(), firmware.begin() + static_cast<std::ptrdiff_t>(at),
                       firmware.begin() + static_cast<std::ptrdiff_t>(end));
          co_await link->write(std::move(chunk));
          if (++writes % 2 == 0) co_await link->notifications().recv();
        }
        co_await request(crc);
        co_await request(execute);
      }
    });
    if (log->image.size() != firmware.size()) state.SkipWithError("link lost data");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_ScriptedLinkAlone)->Unit(benchmark::kMillisecond);

}  // namespace
