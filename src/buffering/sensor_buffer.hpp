// `SensorDataBuffer`: everything one recording holds of one sensor, and its windows.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "buffering/series.hpp"
#include "device/sensors.hpp"

namespace orvane::buffering {

// A window of a buffer: its timestamps and the same indexes of every channel it covers.
struct Window {
  SeriesView timestamps;
  std::map<device::BioChannel, SeriesView> channels;
};

// The timestamps and each channel grow independently, packet by packet: a channel a packet
// lacks, or carries with another number of values, stays of another length for good, and
// every reader takes the lengths as they are.
class SensorDataBuffer {
 public:
  explicit SensorDataBuffer(double sample_rate) : sample_rate_(sample_rate) {}

  // Appends the timestamps, and each channel's values to that channel (a channel not seen
  // before starts here); channels the buffer holds but `values` lacks are left as they are.
  void push_batch(std::span<const double> timestamps,
                  const std::map<device::BioChannel, std::vector<double>>& values);
  // The same for one channel.
  void push_batch(std::span<const double> timestamps, const device::BioChannel& channel,
                  std::span<const double> values);

  // Everything.
  Window get_all() const;
  // The last `seconds` counted by the sample rate (rounded up); everything when the
  // timestamps span no more than `seconds`; nothing for 0, a negative or NaN.
  Window get_recent(double seconds) const;
  // The samples stamped from `start` to `end`, both inclusive; an absent bound is the first
  // or last timestamp. A NaN `start` is no lower bound; a NaN `end` gives nothing.
  Window get_range(std::optional<double> start, std::optional<double> end) const;

  double sample_rate() const { return sample_rate_; }
  const Series& timestamps() const { return timestamps_; }
  const std::map<device::BioChannel, Series>& channels() const { return channels_; }

 private:
  // Indexes [first, last) of the timestamps and of every channel (each clamped to its own
  // length).
  Window slice(std::size_t first, std::size_t last) const;

  Series timestamps_;
  std::map<device::BioChannel, Series> channels_;
  double sample_rate_;
};

}  // namespace orvane::buffering
