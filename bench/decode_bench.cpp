// Frames per second through the frame decoder, one frame kind per benchmark. A device
// sends up to ~800 frames a second and a host serves several devices, so each kind should
// decode at 500,000 frames a second or more on one core.
//
// The "fixed_clock" runs read a hand-set clock, so they measure decoding alone; the
// "host_clock" runs include reading the host's wall clock once per frame, as a session does.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/hardware.hpp"

namespace {

using namespace orvane::device;

std::vector<std::uint8_t> frame_of(std::uint8_t kind) {
  std::vector<std::uint8_t> f(kFrameSize, 0);
  f[0] = kind;
  return f;
}

void put_i16_le(std::vector<std::uint8_t>& f, std::size_t at, std::int16_t v) {
  f[at] = static_cast<std::uint8_t>(v);
  f[at + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
}

void put_f32_be(std::vector<std::uint8_t>& f, std::size_t at, float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  for (std::size_t i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(bits >> (24 - 8 * i));
}

void put_ppg_group(std::vector<std::uint8_t>& f, std::size_t at, std::uint8_t tag,
                   std::uint32_t raw) {
  f[at] = static_cast<std::uint8_t>((tag << 3) | ((raw >> 16) & 7));
  f[at + 1] = static_cast<std::uint8_t>(raw >> 8);
  f[at + 2] = static_cast<std::uint8_t>(raw);
}

// 112 ECG counts of a slow ramp.
std::vector<std::uint8_t> ecg_frame() {
  auto f = frame_of(0x00);
  for (int i = 0; i < 112; ++i) put_i16_le(f, 3 + 2 * i, static_cast<std::int16_t>(i * 97 - 5000));
  return f;
}

// 112 counts over the armband's eight channels.
std::vector<std::uint8_t> armband_frame() {
  auto f = frame_of(0x05);
  for (int i = 0; i < 112; ++i) put_i16_le(f, 3 + 2 * i, static_cast<std::int16_t>(i * 31 - 1700));
  return f;
}

// 72 groups, 18 of each colour, so nothing piles up in the pending lists.
std::vector<std::uint8_t> ppg_frame() {
  auto f = frame_of(0x04);
  for (std::size_t k = 0; k < 72; ++k) {
    put_ppg_group(f, 3 + 3 * k, static_cast<std::uint8_t>(k % 4 + 1),
                  static_cast<std::uint32_t>(100000 + k * 13));
  }
  return f;
}

// EDA 1, IMU 1, PPG 1, ECG 10, EMG 10 samples: the five sensor packets of a typical frame.
std::vector<std::uint8_t> low_latency_frame() {
  auto f = frame_of(0x06);
  f[1] = 1;
  f[4] = 1;
  f[7] = 1;
  f[10] = 10;
  f[13] = 10;
  const float imu[] = {0.5f, 0.5f, 0.5f, 0.5f, 0.01f, -0.02f, 0.98f};
  for (std::size_t k = 0; k < 7; ++k) put_f32_be(f, 20 + 4 * k, imu[k]);
  for (std::uint8_t tag = 1; tag <= 4; ++tag) put_ppg_group(f, 48 + 3 * (tag - 1), tag, 4242);
  for (int i = 0; i < 10; ++i) {
    put_i16_le(f, 60 + 2 * i, static_cast<std::int16_t>(i * 100));
    put_i16_le(f, 80 + 2 * i, static_cast<std::int16_t>(-i * 100));
  }
  return f;
}

void BM_Decode(benchmark::State& state, std::vector<std::uint8_t> (*make)(), DeviceType type,
               bool host_clock) {
  const auto frame = make();
  std::shared_ptr<const Clock> clock = host_clock ? system_clock()
                                                  : std::make_shared<ManualClock>(Clock::TimePoint{
                                                        std::chrono::milliseconds{1700000000000}});
  HardwareDevice device(type, clock);
  std::size_t packets = 0;
  for (auto _ : state) {
    auto builders = device.decode_data(frame);
    packets += builders.size();
    benchmark::DoNotOptimize(builders.data());
  }
  if (packets == 0) state.SkipWithError("the frame decoded to no packet");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["packets_per_frame"] =
      static_cast<double>(packets) / static_cast<double>(state.iterations());
}

BENCHMARK_CAPTURE(BM_Decode, ecg_fixed_clock, ecg_frame, DeviceType::Pellion, false);
BENCHMARK_CAPTURE(BM_Decode, ecg_host_clock, ecg_frame, DeviceType::Pellion, true);
BENCHMARK_CAPTURE(BM_Decode, armband_fixed_clock, armband_frame, DeviceType::Lumora, false);
BENCHMARK_CAPTURE(BM_Decode, armband_host_clock, armband_frame, DeviceType::Lumora, true);
BENCHMARK_CAPTURE(BM_Decode, ppg_fixed_clock, ppg_frame, DeviceType::Pellion, false);
BENCHMARK_CAPTURE(BM_Decode, ppg_host_clock, ppg_frame, DeviceType::Pellion, true);
BENCHMARK_CAPTURE(BM_Decode, low_latency_fixed_clock, low_latency_frame, DeviceType::Pellion,
                  false);
BENCHMARK_CAPTURE(BM_Decode, low_latency_host_clock, low_latency_frame, DeviceType::Pellion, true);

}  // namespace
