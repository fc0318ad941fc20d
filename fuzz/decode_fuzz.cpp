// Arbitrary bytes through the frame decoder. The first byte picks the model type, the IMU
// part, the download state, whether the counters start at zero and whether log lines are
// formatted; the rest is cut into 227-byte frames (a short remainder is fed as it is).
// Every packet must keep its channels on its time axis and build to JSON.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "device/hardware.hpp"
#include "device/packets.hpp"
#include "platform/log/log.hpp"

namespace {

using namespace orvane::device;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_packet(const DataPacketBuilder& b) {
  check(!b.download_progress || *b.download_progress <= 100);
  const std::size_t times = b.timestamps.size();
  switch (b.packet_type.kind()) {
    case PacketKind::Ecg:
    case PacketKind::Emg:
    case PacketKind::Eda:
    case PacketKind::Temperature:
    case PacketKind::Imu:
    case PacketKind::Ppg:
      check(b.sample_rate.has_value() && *b.sample_rate >= 0.0);
      for (const auto& [channel, values] : b.channels) check(values.size() == times);
      break;
    case PacketKind::EmgArmband:
      // Channels that received no count in a short section stay empty.
      check(b.channels.size() == 8 && b.channels[0].second.size() == times);
      for (const auto& [channel, values] : b.channels) check(values.size() <= times);
      break;
    case PacketKind::LowLatency:
    case PacketKind::LowLatencyExt:
      std::abort();  // frames of these kinds yield packets of the sensors' own kinds
    default:
      check(times <= 1);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::log::set_sink([](platform::log::Level, std::string_view, std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned setup = data[0];
  constexpr DeviceType kTypes[] = {DeviceType::Pellion, DeviceType::Lumora, DeviceType::Invalid};
  const DeviceType type = kTypes[setup % 3];
  const unsigned download = (setup / 3) % 3;  // none, memory use known, memory use unknown
  const bool icm45686 = (setup / 9) % 2 != 0;
  const bool running = (setup / 18) % 2 != 0;
  const bool logging = (setup / 36) % 2 != 0;

  platform::log::set_max_level(logging ? static_cast<int>(platform::log::Level::Trace) : 0);
  auto clock =
      std::make_shared<ManualClock>(Clock::TimePoint{std::chrono::milliseconds{1700000000000}});
  HardwareDevice device(type, clock);
  device.imu.chip = icm45686 ? ImuChip::ICM45686 : ImuChip::ICM42688;
  if (download != 0) device.downloaded_kb = 0.0;
  if (download == 1) device.memory_used_kb = 100.0;
  if (download == 2) device.memory_used_kb.reset();
  if (running) {
    device.ecg.sample_counter = device.emg.sample_counter = device.eda.sample_counter = 1000;
    device.ppg.sample_counter = device.imu.sample_counter = 1000;
    device.temperature.sample_counter = 1000;
  }

  const std::uint8_t* frame = data + 1;
  std::size_t left = size - 1;
  while (true) {
    const std::size_t length = left < kFrameSize ? left : kFrameSize;
    for (auto& builder : device.decode_data({frame, length})) {
      check_packet(builder);
      // Long runs of lost samples make megabytes of "null"; the writer has its own tests.
      const bool small = builder.timestamps.size() <= 1024;
      const DataPacket packet = std::move(builder).build("id", "mac", "name");
      if (small) (void)to_json(packet);
    }
    check(device.ppg_pending.size() == 4);
    clock->advance(std::chrono::milliseconds{7});
    if (length < kFrameSize || left == kFrameSize) break;
    frame += length;
    left -= length;
  }
  return 0;
}
