// What the frame decoder's handlers hand back: samples on a sensor's time axis, one list
// per channel, and the packets of a low-latency frame's sensor sections.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/control_records.hpp"
#include "device/packets.hpp"
#include "device/start_packet.hpp"

namespace orvane::device {

// The notification frame: every frame the device sends is exactly this long.
inline constexpr std::size_t kFrameSize = 227;

// One sensor's samples, lost ones as NaN, and the time of each on the sensor's axis
// (seconds since the counters were zeroed). Both lists have the same length.
struct SensorSamples {
  std::vector<double> values;
  std::vector<double> timestamps;
};

// Several channels sharing one time axis; `timestamps` is as long as the first channel.
template <std::size_t N>
struct ChannelSamples {
  std::array<std::vector<double>, N> channels;
  std::vector<double> timestamps;

  bool empty() const { return channels[0].empty(); }
};

using ImuSamples = ChannelSamples<7>;      // ax, ay, az, qw, qx, qy, qz
using ArmbandSamples = ChannelSamples<8>;  // emg0 ... emg7
using PpgSamples = ChannelSamples<4>;      // ir, r, g, b; all empty when no sample completed

// The header of one low-latency section: samples in the section, samples the device lost.
struct SectionCount {
  std::uint8_t n = 0;
  std::uint16_t lost = 0;
};

// The five sensor sections of a low-latency frame, in wire order.
struct LowLatencyCounts {
  SectionCount eda;
  SectionCount imu;
  SectionCount ppg;
  SectionCount ecg;
  SectionCount emg;
};

// The sensor packets of the five sections (EDA, ECG, EMG, IMU, PPG, each only when it has
// samples) and the offset just past the EMG section.
struct LowLatencySections {
  std::vector<DataPacketBuilder> packets;
  std::size_t end = 0;
};

}  // namespace orvane::device
