// PPG payloads: 3-byte groups, each tagged with its LED colour (infrared, red, green,
// blue). The device does not send the colours in lock-step, so each colour's values wait in
// `ppg_pending` until every colour can supply one; only then are they emitted, as many as
// the scarcest colour has, on one shared time axis. What is left waits for the next frame,
// also across the zeroing of the counters: leftovers of an earlier acquisition come first.
// A colour that stops arriving would let the others wait without end, so no colour holds
// more than a bound (`pending_limit`): beyond it the oldest samples are emitted anyway, and
// what a missing colour cannot supply is marked lost (NaN), so that the i-th value of every
// colour still lands in the same sample.
#include <algorithm>
#include <array>
#include <limits>

#include "device/decode_detail.hpp"
#include "platform/log/log.hpp"

namespace orvane::device {

using namespace decode_detail;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Value of one count, by sensitivity (low, medium, high, max).
constexpr std::array<double, 4> kSensitivityScale = {0.00781, 0.01563, 0.03125, 0.0625};

// Colours in channel order; a group's tag t (1 to 4) is colour t - 1.
constexpr std::array<ChannelKind, 4> kColours = {ChannelKind::PpgIr, ChannelKind::PpgR,
                                                 ChannelKind::PpgG, ChannelKind::PpgB};

// Groups start below this offset: a full frame's last two payload bytes are never read.
constexpr std::size_t kScanLimit = 220;

std::vector<double>& pending_of(HardwareDevice& device, ChannelKind colour) {
  // The four colour lists exist from the model's creation; a copy made by hand without
  // them gets them back empty.
  return device.ppg_pending[colour];
}

// Takes the first n values of each colour (n > 0) as one packet's channels, on the time
// axis that continues the sensor's counter.
PpgSamples emit(const std::array<std::vector<double>*, 4>& pending, std::size_t n, PpgConfig& ppg) {
  PpgSamples out;

  const std::uint64_t c = ppg.sample_counter;
  const bool anchor = c == 0;
  for (std::size_t k = 0; k < kColours.size(); ++k) {
    auto& list = *pending[k];
    auto& channel = out.channels[k];
    channel.reserve(n + (anchor ? 1 : 0));
    if (anchor) channel.push_back(list.front());
    channel.insert(channel.end(), list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
  }

  const double rate = static_cast<double>(ppg.sps) / static_cast<double>(ppg.avg);
  out.timestamps.reserve(n + (anchor ? 1 : 0));
  if (anchor) out.timestamps.push_back(0.0);
  for (std::size_t i = 0; i < n; ++i) {
    out.timestamps.push_back(static_cast<double>(c + 1 + i) / rate);
  }
  ppg.sample_counter = c + n;
  return out;
}

// Groups one full frame holds: offsets 0, 3, ... below kScanLimit.
constexpr std::size_t kGroupsPerFrame =
    (kScanLimit + PpgConfig::bytes_per_sample - 1) / PpgConfig::bytes_per_sample;

// The most values one colour may hold back: `kPpgPendingSeconds` at the current rate, but
// never fewer than `kPpgPendingFrames` full frames of groups: at the slowest rates ten
// seconds are less than one frame, and the colours of one sample may arrive frames apart.
std::size_t pending_limit(const PpgConfig& ppg) {
  const double rate = static_cast<double>(ppg.sps) / std::max<double>(ppg.avg, 1.0);
  return std::max(static_cast<std::size_t>(kPpgPendingSeconds * rate),
                  kPpgPendingFrames * kGroupsPerFrame);
}

}  // namespace

PpgSamples HardwareDevice::handle_ppg(std::span<const std::uint8_t> payload, std::uint16_t lost) {
  std::array<std::vector<double>*, 4> pending{};
  for (std::size_t k = 0; k < kColours.size(); ++k) {
    pending[k] = &pending_of(*this, kColours[k]);
    pending[k]->insert(pending[k]->end(), lost, kNaN);
  }

  const double scale = kSensitivityScale[std::min<std::size_t>(
      static_cast<std::size_t>(ppg.sensitivity), kSensitivityScale.size() - 1)];
  const std::size_t scan_end = std::min(payload.size(), kScanLimit);
  for (std::size_t o = 0; o < scan_end && o + PpgConfig::bytes_per_sample <= payload.size();
       o += PpgConfig::bytes_per_sample) {
    const std::uint8_t b0 = payload[o];
    const unsigned tag = b0 >> 3;
    if (tag < 1 || tag > 4) continue;  // zero padding and unknown tags
    const std::uint32_t raw =
        (std::uint32_t{b0 & 7u} << 16) | (std::uint32_t{payload[o + 1]} << 8) | payload[o + 2];
    pending[tag - 1]->push_back(raw * scale);
  }

  std::size_t shortest = pending[0]->size();
  std::size_t longest = 0;
  for (const auto* list : pending) {
    shortest = std::min(shortest, list->size());
    longest = std::max(longest, list->size());
  }
  // Samples that must go although a colour has nothing for them: the excess over the bound.
  const std::size_t limit = pending_limit(ppg);
  const std::size_t overdue = longest > limit ? longest - limit : 0;
  const std::size_t n = std::max(shortest, overdue);
  if (overdue > shortest) {
    if (!ppg_colours_missing) {
      platform::log::warn(kTarget,
                          "PPG colours out of step: {} samples emitted with the missing colours "
                          "marked lost",
                          overdue - shortest);
    }
    ppg_colours_missing = true;
    for (auto* list : pending) {
      if (list->size() < n) list->resize(n, kNaN);
    }
  } else if (n > 0) {
    ppg_colours_missing = false;  // the colours line up again; a later shortage is new
  }

  PpgSamples out;
  if (n > 0) out = emit(pending, n, ppg);
  return out;
}

}  // namespace orvane::device
