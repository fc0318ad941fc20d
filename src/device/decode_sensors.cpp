// Sensor payloads: ECG, EMG, the armband's eight EMG channels, EDA, temperature and IMU.
//
// Each sensor keeps a time axis of its own: sample i of a frame lies at (c + 1 + i) / fs,
// c being the sensor's counter before the frame, lost samples included as NaN so the axis
// stays aligned with the device's. The first frame after the counters were zeroed repeats
// its first value at 0.0, so a plot of the acquisition starts at time zero.
#include <cmath>
#include <limits>

#include "device/decode_detail.hpp"

namespace orvane::device {

using namespace decode_detail;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Volts per ADC count of an ECG or EMG front end.
double exg_scale(const ExgConfig& c) {
  return c.vref / (static_cast<double>(c.gain) * std::ldexp(1.0, c.adc_bits));
}

// Room for n samples and, when the frame anchors the axis, the repeated first one.
void reserve_samples(std::vector<double>& values, std::uint64_t n, bool anchor) {
  values.reserve(static_cast<std::size_t>(n) + (anchor ? 1 : 0));
  if (anchor) values.push_back(0.0);  // becomes a copy of the first sample
}

// The times of n samples after counter c, with 0.0 in front when anchoring; advances the
// counter by n.
std::vector<double> time_axis(std::uint64_t& counter, std::uint64_t n, double fs, bool anchor) {
  const std::uint64_t c = counter;
  std::vector<double> timestamps;
  reserve_samples(timestamps, n, anchor);
  for (std::uint64_t i = 0; i < n; ++i) {
    timestamps.push_back(static_cast<double>(c + 1 + i) / fs);
  }
  counter = c + n;
  return timestamps;
}

// Fills the anchor slot reserved at the front of a channel with its first sample.
void fill_anchor(std::vector<double>& values) {
  if (values.size() > 1) values[0] = values[1];
}

// One value per `chunk` bytes (a trailing partial chunk is dropped), after `lost` NaNs.
template <class Decode>
SensorSamples single_channel(std::span<const std::uint8_t> payload, std::uint16_t lost,
                             std::size_t chunk, double fs, std::uint64_t& counter, Decode decode) {
  const std::size_t decoded = payload.size() / chunk;
  const std::uint64_t n = std::uint64_t{lost} + decoded;
  const bool anchor = counter == 0 && n > 0;

  SensorSamples out;
  reserve_samples(out.values, n, anchor);
  out.values.insert(out.values.end(), lost, kNaN);
  for (std::size_t i = 0; i < decoded; ++i) out.values.push_back(decode(&payload[i * chunk]));
  if (anchor) fill_anchor(out.values);
  out.timestamps = time_axis(counter, n, fs, anchor);
  return out;
}

SensorSamples exg_channel(ExgConfig& c, std::span<const std::uint8_t> payload, std::uint16_t lost) {
  const double scale = exg_scale(c);
  return single_channel(payload, lost, ExgConfig::bytes_per_sample, c.fs, c.sample_counter,
                        [scale](const std::uint8_t* p) { return i16_le(p) * scale; });
}

double float_le(const std::uint8_t* p) { return f32_le(p); }

}  // namespace

SensorSamples HardwareDevice::handle_ecg(std::span<const std::uint8_t> payload,
                                         std::uint16_t lost) {
  return exg_channel(ecg, payload, lost);
}

SensorSamples HardwareDevice::handle_emg(std::span<const std::uint8_t> payload,
                                         std::uint16_t lost) {
  return exg_channel(emg, payload, lost);
}

SensorSamples HardwareDevice::handle_eda(std::span<const std::uint8_t> payload,
                                         std::uint16_t lost) {
  return single_channel(payload, lost, EdaConfig::bytes_per_sample, eda.fs, eda.sample_counter,
                        float_le);
}

SensorSamples HardwareDevice::handle_temperature(std::span<const std::uint8_t> payload,
                                                 std::uint16_t lost) {
  return single_channel(payload, lost, TemperatureConfig::bytes_per_sample, temperature.fs,
                        temperature.sample_counter, float_le);
}

ArmbandSamples HardwareDevice::handle_emg_armband(std::span<const std::uint8_t> payload,
                                                  std::uint16_t lost) {
  const double scale = exg_scale(emg);
  const std::size_t decoded = payload.size() / ExgConfig::bytes_per_sample;
  // Count k of the payload belongs to channel k mod 8; a last sample that reaches only
  // some channels still counts.
  const std::uint64_t n = std::uint64_t{lost} + (decoded + 7) / 8;
  const bool anchor = emg.sample_counter == 0 && n > 0;
  const std::size_t length = static_cast<std::size_t>(n) + (anchor ? 1 : 0);

  ArmbandSamples out;
  for (std::size_t ch = 0; ch < 8; ++ch) {
    auto& values = out.channels[ch];
    reserve_samples(values, n, anchor);
    values.insert(values.end(), lost, kNaN);
    for (std::size_t k = ch; k < decoded; k += 8) {
      values.push_back(i16_le(&payload[k * ExgConfig::bytes_per_sample]) * scale);
    }
    // A count that is no multiple of eight (a short low-latency section) leaves the last
    // sample without the later channels: they are marked lost, so that every channel has
    // a value at each time.
    values.resize(length, kNaN);
    if (anchor) fill_anchor(values);
  }
  out.timestamps = time_axis(emg.sample_counter, n, emg.fs, anchor);
  return out;
}

ImuSamples HardwareDevice::handle_imu(std::span<const std::uint8_t> payload, std::uint16_t lost) {
  constexpr std::size_t kValues = 7;
  constexpr std::size_t kStride = kValues * ImuConfig::bytes_per_sample;
  const std::size_t samples = payload.size() / kStride;
  const std::uint64_t n = std::uint64_t{lost} + samples;
  const bool anchor = imu.sample_counter == 0 && n > 0;

  ImuSamples out;
  for (auto& channel : out.channels) {
    reserve_samples(channel, n, anchor);
    channel.insert(channel.end(), lost, kNaN);
  }
  for (std::size_t i = 0; i < samples; ++i) {
    // On the wire: qw qx qy qz ax ay az. Out: ax ay az qw qx qy qz.
    double v[kValues];
    for (std::size_t k = 0; k < kValues; ++k) {
      v[k] = f32_be(&payload[i * kStride + k * ImuConfig::bytes_per_sample]);
    }
    // A zero quaternion stays unguarded: its components come out as NaN.
    const double norm = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
    for (std::size_t k = 0; k < 3; ++k) out.channels[k].push_back(v[4 + k]);
    for (std::size_t k = 0; k < 4; ++k) out.channels[3 + k].push_back(v[k] / norm);
  }
  if (anchor) {
    for (auto& channel : out.channels) fill_anchor(channel);
  }
  out.timestamps = time_axis(imu.sample_counter, n, imu.fs, anchor);
  return out;
}

}  // namespace orvane::device
