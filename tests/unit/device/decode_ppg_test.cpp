// PPG frames: colour-tagged groups, per-colour carry-over and the shared time axis.
#include <gtest/gtest.h>

#include <cmath>

#include "device/hardware.hpp"
#include "platform/log/log.hpp"
#include "support/case_name.hpp"
#include "support/frame_builder.hpp"

namespace orvane::device {
namespace {

using test_support::Decoder;
using test_support::Frame;
using test_support::json_head;

constexpr std::uint8_t kIr = 1, kRed = 2, kGreen = 3, kBlue = 4;

const std::vector<double>& pending(const HardwareDevice& d, ChannelKind colour) {
  return d.ppg_pending.at(colour);
}

// A PPG frame whose groups, from the first payload byte on, carry these (tag, raw) pairs.
Frame ppg_frame(std::initializer_list<std::pair<std::uint8_t, std::uint32_t>> groups,
                std::uint16_t lost = 0) {
  Frame f(0x04);
  f.u16_be(1, lost);
  std::size_t at = 3;
  for (const auto& [tag, raw] : groups) {
    f.ppg_group(at, tag, raw);
    at += 3;
  }
  return f;
}

TEST(PpgFrame, OneSamplePerColourExactJson) {
  Decoder d;
  d.device.ppg.sample_counter = 20;
  const DataPacket p =
      d.decode_one(ppg_frame({{kIr, 100}, {kRed, 200}, {kGreen, 300}, {kBlue, 400}}));
  EXPECT_EQ(to_json(p),
            json_head() + R"("packet_type":"ppg","status":"ok","received_at":1700000000.123,)"
                          R"("sample_rate":0.0,"timestamps":[0.42],)"
                          // raw x 0.01563 in doubles: 1.563, 3.126, 4.689, 6.252 to the last digit
                          R"("data":{"ir":[1.5630000000000002],"r":[3.1260000000000003],)"
                          R"("g":[4.689],"b":[6.252000000000001]}})");
  EXPECT_EQ(d.device.ppg.sample_counter, 21u);
  for (const auto& [colour, values] : d.device.ppg_pending) EXPECT_TRUE(values.empty());
}

TEST(PpgFrame, GroupsAreTaggedNineteenBitBigEndianValues) {
  Decoder d;
  d.device.ppg.sample_counter = 1;
  d.device.ppg.sensitivity = PpgSensitivity::Max;
  Frame f(0x04);
  f.raw(3, {0x0D, 0x12, 0x34});                               // infrared 332340
  f.raw(6, {0x17, 0xFF, 0xFF}).raw(9, {0x18, 0x00, 0x01});    // red, green
  f.raw(12, {0x00, 0x00, 0x05}).raw(15, {0x28, 0x00, 0x07});  // tag 0, tag 5
  f.raw(18, {0xFF, 0xFF, 0xFF}).raw(21, {0x20, 0x00, 0x02});  // tag 31, blue
  const DataPacket p = d.decode_one(f);
  EXPECT_EQ(p.data.at(BioChannel::PpgIr), std::vector<double>{332340 * 0.0625});
  EXPECT_EQ(p.data.at(BioChannel::PpgR), std::vector<double>{524287 * 0.0625});  // 32767.9375
  EXPECT_EQ(p.data.at(BioChannel::PpgG), std::vector<double>{0.0625});
  EXPECT_EQ(p.data.at(BioChannel::PpgB), std::vector<double>{0.125});
}

TEST(PpgFrame, EachSensitivityHasItsScale) {
  const struct {
    PpgSensitivity sensitivity;
    double scale;
  } cases[] = {{PpgSensitivity::Low, 0.00781},
               {PpgSensitivity::Medium, 0.01563},
               {PpgSensitivity::High, 0.03125},
               {PpgSensitivity::Max, 0.0625}};
  for (const auto& c : cases) {
    Decoder d;
    d.device.ppg.sample_counter = 1;
    d.device.ppg.sensitivity = c.sensitivity;
    const DataPacket p = d.decode_one(ppg_frame({{kIr, 3}, {kRed, 3}, {kGreen, 3}, {kBlue, 3}}));
    EXPECT_EQ(p.data.at(BioChannel::PpgIr)[0], 3 * c.scale);
  }
}

TEST(PpgFrame, UnbalancedColoursWaitForTheOthers) {
  Decoder d;
  d.device.ppg.sample_counter = 8;
  EXPECT_TRUE(d.decode(ppg_frame({{kIr, 1}, {kIr, 2}, {kIr, 3}})).empty());
  EXPECT_EQ(pending(d.device, ChannelKind::PpgIr).size(), 3u);
  EXPECT_EQ(d.device.ppg.sample_counter, 8u);

  const DataPacket p = d.decode_one(ppg_frame(
      {{kRed, 10}, {kGreen, 20}, {kBlue, 30}, {kRed, 11}, {kGreen, 21}, {kBlue, 31}, {kIr, 4}}));
  const double s = 0.01563;
  EXPECT_EQ(p.data.at(BioChannel::PpgIr), (std::vector<double>{1 * s, 2 * s}));
  EXPECT_EQ(p.data.at(BioChannel::PpgR), (std::vector<double>{10 * s, 11 * s}));
  EXPECT_EQ(p.data.at(BioChannel::PpgB), (std::vector<double>{30 * s, 31 * s}));
  EXPECT_EQ(p.timestamps, (std::vector<double>{9 / 50.0, 10 / 50.0}));
  EXPECT_EQ(pending(d.device, ChannelKind::PpgIr), (std::vector<double>{3 * s, 4 * s}));
  EXPECT_TRUE(pending(d.device, ChannelKind::PpgG).empty());
  EXPECT_EQ(d.device.ppg.sample_counter, 10u);
}

TEST(PpgFrame, LostSamplesGoAheadOfTheFramesValuesBehindWhatWasPending) {
  Decoder d;
  d.device.ppg.sample_counter = 1;
  EXPECT_TRUE(d.decode(ppg_frame({{kIr, 1}})).empty());
  const DataPacket p = d.decode_one(ppg_frame({{kIr, 2}, {kRed, 3}, {kGreen, 4}, {kBlue, 5}}, 2));
  const double s = 0.01563;
  const auto& ir = p.data.at(BioChannel::PpgIr);
  const auto& b = p.data.at(BioChannel::PpgB);
  ASSERT_EQ(ir.size(), 3u);
  EXPECT_EQ(ir[0], 1 * s);
  EXPECT_TRUE(std::isnan(ir[1]) && std::isnan(ir[2]));
  ASSERT_EQ(b.size(), 3u);
  EXPECT_TRUE(std::isnan(b[0]) && std::isnan(b[1]));
  EXPECT_EQ(b[2], 5 * s);
  EXPECT_EQ(p.samples_lost, 2u);
  EXPECT_EQ(p.timestamps, (std::vector<double>{2 / 50.0, 3 / 50.0, 4 / 50.0}));
  EXPECT_EQ(pending(d.device, ChannelKind::PpgIr), std::vector<double>{2 * s});
}

TEST(PpgFrame, LeftoversOfAnEarlierAcquisitionComeFirstAnchoredAtZero) {
  Decoder d;
  d.device.ppg.sample_counter = 40;
  EXPECT_TRUE(d.decode(ppg_frame({{kIr, 7}, {kRed, 7}, {kGreen, 7}})).empty());
  d.decode(Frame(0xBB));  // start of a new acquisition: counters zeroed, pending kept
  EXPECT_EQ(d.device.ppg.sample_counter, 0u);

  const DataPacket p =
      d.decode_one(ppg_frame({{kBlue, 7}, {kIr, 9}, {kRed, 9}, {kGreen, 9}, {kBlue, 9}}));
  const double s = 0.01563;
  EXPECT_EQ(p.data.at(BioChannel::PpgIr), (std::vector<double>{7 * s, 7 * s, 9 * s}));
  EXPECT_EQ(p.data.at(BioChannel::PpgB), (std::vector<double>{7 * s, 7 * s, 9 * s}));
  EXPECT_EQ(p.timestamps, (std::vector<double>{0.0, 1 / 50.0, 2 / 50.0}));
  EXPECT_EQ(d.device.ppg.sample_counter, 2u);
}

TEST(PpgHandler, ScanStopsAtAGroupCutShortAndBeforeOffset220) {
  HardwareDevice device(DeviceType::Pellion);
  device.ppg.sample_counter = 1;
  // A group cut after two bytes is not read.
  const std::vector<std::uint8_t> cut = {0x08, 0x00, 0x01, 0x08, 0x00};
  device.handle_ppg(cut, 0);
  EXPECT_EQ(pending(device, ChannelKind::PpgIr).size(), 1u);

  // In a longer payload no group starts at or past offset 220.
  std::vector<std::uint8_t> long_payload(240, 0);
  for (std::size_t o : {216, 219, 222}) {
    long_payload[o] = 0x08;
    long_payload[o + 2] = 1;
  }
  device.handle_ppg(long_payload, 0);
  EXPECT_EQ(pending(device, ChannelKind::PpgIr).size(), 3u);
}

// A payload whose groups are dealt in turn to `tags`, as many rounds as 74 groups hold; the
// value of a colour's j-th group is raw(colour tag, j). The rest is zero padding.
template <class Raw>
std::vector<std::uint8_t> dealt_payload(std::initializer_list<std::uint8_t> tags, Raw raw) {
  std::vector<std::uint8_t> payload(224, 0);
  const std::vector<std::uint8_t> order(tags);
  for (std::size_t g = 0; g < 74 - 74 % order.size(); ++g) {
    const std::uint8_t tag = order[g % order.size()];
    const std::uint32_t value = raw(tag, static_cast<std::uint32_t>(g / order.size()));
    payload[3 * g] = static_cast<std::uint8_t>(tag << 3 | value >> 16);
    payload[3 * g + 1] = static_cast<std::uint8_t>(value >> 8);
    payload[3 * g + 2] = static_cast<std::uint8_t>(value);
  }
  return payload;
}

std::size_t warnings(const platform::log::Capture& capture) {
  std::size_t n = 0;
  for (const auto& r : capture.records()) n += r.level == platform::log::Level::Warn;
  return n;
}

struct RateCase {
  std::string name;
  std::uint16_t sps;
  std::uint8_t avg;
  std::size_t held;  // the most values one colour holds back at this rate
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class PpgColoursInStep : public ::testing::TestWithParam<RateCase> {
 protected:
  PpgColoursInStep() {
    device.ppg.sps = GetParam().sps;
    device.ppg.avg = GetParam().avg;
    device.ppg.sample_counter = 1;
  }
  HardwareDevice device{DeviceType::Pellion};
};

TEST_P(PpgColoursInStep, AFrameOfInfraredThenOneOfTheOtherColoursPairsSamplesInOrder) {
  // At the slowest rates a colour could hold back fewer values than one frame carries: the
  // oldest infrared values were dropped and infrared was paired with the wrong sample of
  // the other colours from then on.
  platform::log::Capture capture;
  const auto infrared = [](std::uint8_t, std::uint32_t j) { return 1000 + j; };
  EXPECT_TRUE(device.handle_ppg(dealt_payload({kIr}, infrared), 0).timestamps.empty());
  const auto others = [](std::uint8_t tag, std::uint32_t j) { return tag * 10000 + j; };
  const PpgSamples s = device.handle_ppg(dealt_payload({kRed, kGreen, kBlue}, others), 0);

  const double scale = 0.01563;
  ASSERT_EQ(s.timestamps.size(), 24u);
  for (std::size_t i = 0; i < 24; ++i) {
    EXPECT_EQ(s.channels[0][i], (1000 + i) * scale) << i;
    EXPECT_EQ(s.channels[1][i], (20000 + i) * scale) << i;
    EXPECT_EQ(s.channels[2][i], (30000 + i) * scale) << i;
    EXPECT_EQ(s.channels[3][i], (40000 + i) * scale) << i;
  }
  EXPECT_EQ(pending(device, ChannelKind::PpgIr).size(), 50u);
  EXPECT_EQ(pending(device, ChannelKind::PpgIr).front(), 1024 * scale);
  EXPECT_EQ(device.ppg.sample_counter, 25u);
  EXPECT_EQ(warnings(capture), 0u);
}

TEST_P(PpgColoursInStep, AColourThatNeverComesIsMarkedLostSampleBySample) {
  // A colour that stopped arriving made the others drop their oldest values, one colour at
  // a time, which put the colours of later samples out of step.
  const RateCase& c = GetParam();
  platform::log::Capture capture;
  std::uint32_t frame = 0;
  const auto numbered = [&frame](std::uint8_t tag, std::uint32_t j) {
    return tag * 100000 + frame * 24 + j;  // colour, then the value's index within its colour
  };
  const double scale = 0.01563;
  std::uint64_t emitted = 0;
  const std::size_t frames = c.held / 24 + 4;
  for (frame = 0; frame < frames; ++frame) {
    const PpgSamples s = device.handle_ppg(dealt_payload({kIr, kRed, kGreen}, numbered), 0);
    for (const auto& channel : s.channels) ASSERT_EQ(channel.size(), s.timestamps.size());
    for (std::size_t i = 0; i < s.timestamps.size(); ++i, ++emitted) {
      EXPECT_EQ(s.channels[0][i], static_cast<double>(100000 + emitted) * scale);
      EXPECT_EQ(s.channels[1][i], static_cast<double>(200000 + emitted) * scale);
      EXPECT_EQ(s.channels[2][i], static_cast<double>(300000 + emitted) * scale);
      EXPECT_TRUE(std::isnan(s.channels[3][i]));
    }
    for (ChannelKind colour : {ChannelKind::PpgIr, ChannelKind::PpgR, ChannelKind::PpgG}) {
      EXPECT_EQ(pending(device, colour).size(), std::min<std::size_t>(24 * (frame + 1), c.held));
    }
  }
  EXPECT_EQ(emitted, 24 * frames - c.held);
  EXPECT_EQ(device.ppg.sample_counter, 1 + emitted);
  EXPECT_EQ(warnings(capture), 1u);

  // Blue comes back: its values join the samples still held, and the episode is over.
  const PpgSamples back = device.handle_ppg(dealt_payload({kBlue}, numbered), 0);
  ASSERT_EQ(back.timestamps.size(), 74u);
  EXPECT_EQ(back.channels[0].front(), static_cast<double>(100000 + emitted) * scale);
  EXPECT_FALSE(std::isnan(back.channels[3].front()));
  EXPECT_EQ(warnings(capture), 1u);

  // A later shortage is a new episode with a warning of its own.
  for (int i = 0; i < 4; ++i) {
    (void)device.handle_ppg(dealt_payload({kIr, kRed, kGreen}, numbered), 0);
  }
  EXPECT_EQ(warnings(capture), 2u);
}

INSTANTIATE_TEST_SUITE_P(Rates, PpgColoursInStep,
                         ::testing::Values(RateCase{"lowest_sps50_avg32", 50, 32, 296},
                                           RateCase{"default_sps200_avg4", 200, 4, 500},
                                           RateCase{"highest_sps800_avg1", 800, 1, 8000}),
                         test_support::CaseName());

}  // namespace
}  // namespace orvane::device
