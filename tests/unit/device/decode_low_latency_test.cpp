// Low-latency frames: section headers, slicing with its bounds, packet order, and the
// extended kind's temperature section and event.
#include <gtest/gtest.h>

#include <cmath>

#include "device/hardware.hpp"
#include "platform/log/log.hpp"
#include "support/frame_builder.hpp"

namespace orvane::device {
namespace {

using test_support::Decoder;
using test_support::Frame;
using test_support::json_head;

// Log target that `errors` filters on and whose second captured message each summary check reads.
constexpr std::string_view kTarget = "orvane::device::hardware";
// Scale from a raw ECG or EMG count to its value; the JSON test below shows 1000 counts giving
// 0.0004378609035326087.
constexpr double kScale = 3.3 / (460.0 * 16384.0);

// Section sample counts in the order the frame header lists them.
struct Counts {
  std::uint8_t eda = 0, imu = 0, ppg = 0, ecg = 0, emg = 0;
};

// A low-latency frame (code 6) with these section sizes and no losses.
Frame ll_frame(Counts n) {
  // Each count sits in one byte, and the two bytes after it hold that section's lost count
  // big-endian (EMG's at 14–15, ECG's at 11–12). The header therefore fills bytes 0–15, and the
  // first section starts at 16.
  Frame f(0x06);
  f.u8(1, n.eda).u8(4, n.imu).u8(7, n.ppg).u8(10, n.ecg).u8(13, n.emg);
  return f;
}

// An extended frame (code 7).
Frame ext_frame(std::uint8_t event, std::uint8_t st, Counts n) {
  // Event at 1, temperature count at 2 with its lost count at 3–4, then the five counts from 5 in
  // steps of three. Temperature data starts at 20, ahead of the other sections.
  Frame f(0x07);
  f.u8(1, event).u8(2, st).u8(5, n.eda).u8(8, n.imu).u8(11, n.ppg).u8(14, n.ecg).u8(17, n.emg);
  return f;
}

// Keeps only packet types, so a test can assert emission order apart from the contents.
std::vector<PacketType> kinds(const std::vector<DataPacket>& packets) {
  std::vector<PacketType> out;
  for (const auto& p : packets) out.push_back(p.packet_type);
  return out;
}

// Only Error records from the device target count, so the info-level summaries never enter the
// comparison.
std::vector<std::string> errors(const platform::log::Capture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    if (r.level == platform::log::Level::Error && r.target == kTarget) out.push_back(r.message);
  }
  return out;
}

// Layout traced here: EDA takes 4 bytes per sample (f32 LE) and IMU 28 (seven f32 BE). PPG takes
// 12 (four 3-byte groups), and ECG and EMG take 2 each. So 1, 1, 1, 10 and 10 samples end at 100.
TEST(LowLatencyFrame, SectionsFollowOneAnotherAndPacketsComeInOutputOrder) {
  Decoder d;
  auto& m = d.device;
  // Every counter starts at 10, so each kind's first timestamp is sample 11 over its rate: EDA
  // 11/50 = 0.22, ECG 11/500, IMU 11/100.
  m.eda.sample_counter = m.imu.sample_counter = m.ppg.sample_counter = 10;
  m.ecg.sample_counter = m.emg.sample_counter = 10;
  Frame f = ll_frame({1, 1, 1, 10, 10});
  f.u16_be(14, 1);                       // one EMG sample lost
  f.f32_le(16, 2.5f);                    // EDA 16-19
  for (std::size_t k = 0; k < 7; ++k) {  // IMU 20-47: qw qx qy qz ax ay az
    const float v[] = {1.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.25f, -1.0f};
    f.f32_be(20 + 4 * k, v[k]);
  }
  for (std::uint8_t tag = 1; tag <= 4; ++tag) {  // PPG 48-59
    f.ppg_group(48 + 3 * (tag - 1), tag, 10u * tag);
  }
  for (int i = 0; i < 10; ++i) {
    f.i16_le(60 + 2 * i, static_cast<std::int16_t>(i));   // ECG 60-79
    f.i16_le(80 + 2 * i, static_cast<std::int16_t>(-i));  // EMG 80-99
  }
  // Bytes past the last section's end are never read and do not change any packet.
  f.raw(100, {0xAB, 0xCD});  // after the last section: ignored

  platform::log::Capture capture;
  const auto packets = d.decode(f);
  EXPECT_EQ(capture.messages(kTarget).at(1),
            "LowLatency: EDA: 1 (lost 0), IMU: 1 (lost 0), PPG: 1 (lost 0), ECG: 10 (lost 0), "
            "EMG: 10 (lost 1)");
  // Packets come out as EDA, ECG, EMG, IMU, PPG, not in section order.
  ASSERT_EQ(kinds(packets),
            (std::vector<PacketType>{PacketType::Eda, PacketType::Ecg, PacketType::Emg,
                                     PacketType::Imu, PacketType::Ppg}));
  EXPECT_EQ(to_json(packets[0]),
            json_head() + R"("packet_type":"eda","status":"ok","received_at":1700000000.123,)"
                          R"("sample_rate":0.0,"timestamps":[0.22],"data":{"eda":[2.5]}})");

  const auto& ecg = packets[1].data.at(BioChannel::Ecg);
  ASSERT_EQ(ecg.size(), 10u);
  EXPECT_EQ(ecg[9], 9 * kScale);
  EXPECT_EQ(packets[1].timestamps.front(), 11 / 500.0);

  const auto& emg = packets[2].data.at(BioChannel::Emg);
  ASSERT_EQ(emg.size(), 11u);
  // The lost EMG sample comes first as NaN, ahead of the ten read values. That is why the last
  // read value, -9, lands at index 10 and the last timestamp is 21/2000.
  EXPECT_TRUE(std::isnan(emg[0]));
  EXPECT_EQ(emg[10], -9 * kScale);
  EXPECT_EQ(packets[2].samples_lost, 1u);
  EXPECT_EQ(packets[2].timestamps.back(), 21 / 2000.0);

  EXPECT_EQ(packets[3].data.at(BioChannel::AccX), std::vector<double>{0.5});
  EXPECT_EQ(packets[3].data.at(BioChannel::AccZ), std::vector<double>{-1.0});
  EXPECT_EQ(packets[3].data.at(BioChannel::QuatW), std::vector<double>{1.0});
  // The blue group was written with tag 4 and raw 40. At the default scale of 0.01563 that gives
  // 0.6252.
  EXPECT_EQ(packets[4].data.at(BioChannel::PpgB), std::vector<double>{40 * 0.01563});

  // Each counter grows by read plus lost samples: EMG 10 + 10 + 1 = 21.
  EXPECT_EQ(m.eda.sample_counter, 11u);
  EXPECT_EQ(m.imu.sample_counter, 11u);
  EXPECT_EQ(m.ppg.sample_counter, 11u);
  EXPECT_EQ(m.ecg.sample_counter, 20u);
  EXPECT_EQ(m.emg.sample_counter, 21u);
}

// A section with zero samples and zero losses yields no packet. Losses alone yield a packet made
// only of NaNs.
TEST(LowLatencyFrame, EmptySectionsGiveNoPacketLostOnesGiveNaN) {
  Decoder d;
  EXPECT_TRUE(d.decode(ll_frame({})).empty());

  d.device.ecg.sample_counter = 5;
  // Two ECG losses and no ECG data give NaN, NaN, and the counter moves from 5 to 7.
  const DataPacket p = d.decode_one(ll_frame({}).u16_be(11, 2));
  EXPECT_EQ(p.packet_type, PacketType::Ecg);
  const auto& ecg = p.data.at(BioChannel::Ecg);
  ASSERT_EQ(ecg.size(), 2u);
  EXPECT_TRUE(std::isnan(ecg[0]) && std::isnan(ecg[1]));
  EXPECT_EQ(p.samples_lost, 2u);
  EXPECT_EQ(d.device.ecg.sample_counter, 7u);
}

// Each end is 16 plus the bytes the sections need against a frame of 227. EDA gives 255×4+16 =
// 1036, IMU 8×28+16 = 240, PPG 18×12+16 = 232 and ECG 106×2+16 = 228. For EMG, 16+4+28+12+40 =
// 100, plus 100×2, gives 300.
TEST(LowLatencyFrame, SectionPastTheFrameEndsTheFrameWithItsMessage) {
  const struct {
    Counts counts;
    std::string message;
  } cases[] = {
      {{255, 0, 0, 0, 0}, "low_latency: EDA slice out of bounds (end 1036 > len 227)"},
      {{0, 8, 0, 0, 0}, "low_latency: IMU slice out of bounds (end 240 > len 227)"},
      {{0, 0, 18, 0, 0}, "low_latency: PPG slice out of bounds (end 232 > len 227)"},
      {{0, 0, 0, 106, 0}, "low_latency: ECG slice out of bounds (end 228 > len 227)"},
      {{1, 1, 1, 20, 100}, "low_latency: EMG slice out of bounds (end 300 > len 227)"},
  };
  for (const auto& c : cases) {
    platform::log::Capture capture;
    Decoder d;
    d.device.eda.sample_counter = d.device.ecg.sample_counter = 1;
    // An out-of-bounds section discards the whole frame and logs exactly one error.
    EXPECT_TRUE(d.decode(ll_frame(c.counts)).empty());
    EXPECT_EQ(errors(capture), std::vector<std::string>{c.message});
  }
}

// EDA, IMU, PPG and ECG all fit before the EMG section overruns at 300. Their state changes stay,
// so counters advance and the lone infrared group stays pending, while EMG's counter does not
// move.
TEST(LowLatencyFrame, SectionsBeforeAFailingOneHaveAlreadyAdvanced) {
  Decoder d;
  Frame f = ll_frame({1, 1, 1, 20, 100});
  f.ppg_group(48, 1, 5);
  EXPECT_TRUE(d.decode(f).empty());
  EXPECT_EQ(d.device.eda.sample_counter, 1u);
  EXPECT_EQ(d.device.imu.sample_counter, 1u);
  EXPECT_EQ(d.device.ecg.sample_counter, 20u);
  EXPECT_EQ(d.device.emg.sample_counter, 0u);
  EXPECT_EQ(d.device.ppg_pending.at(ChannelKind::PpgIr).size(), 1u);
}

// On Lumora the EMG counts are dealt across eight channels, one round per sample. Ten counts make
// two rows: only channels 0 and 1 get a second value (counts 9 and 10), and the rest are padded
// with NaN. The padding is not counted as lost, and the counter moves from 4 to 6.
TEST(LowLatencyFrame, ArmbandSectionOfCountsNoMultipleOfEightFillsEveryChannel) {
  // Ten counts gave emg0 and emg1 two values, the other channels one, against two
  // timestamps.
  Decoder d(DeviceType::Lumora);
  Frame f = ll_frame({0, 0, 0, 0, 10});
  for (int k = 0; k < 10; ++k) f.i16_le(16 + 2 * k, static_cast<std::int16_t>(k + 1));
  d.device.emg.sample_counter = 4;
  const DataPacket p = d.decode_one(f);
  EXPECT_EQ(p.timestamps, (std::vector<double>{5 / 1600.0, 6 / 1600.0}));
  ASSERT_EQ(p.data.size(), 8u);
  for (std::size_t ch = 0; ch < 8; ++ch) {
    const auto& values = p.data.at(emg_channel(ch));
    ASSERT_EQ(values.size(), p.timestamps.size()) << ch;
    EXPECT_EQ(values[0], static_cast<double>(ch + 1) * kScale) << ch;
    if (ch < 2) {
      EXPECT_EQ(values[1], static_cast<double>(ch + 9) * kScale) << ch;
    } else {
      EXPECT_TRUE(std::isnan(values[1])) << ch;
    }
  }
  EXPECT_EQ(d.device.emg.sample_counter, 6u);
  EXPECT_EQ(p.samples_lost, 0u);
  // emg7, the last channel, ends with its lost value.
  EXPECT_TRUE(to_json(p).ends_with(R"(,null]}})")) << to_json(p);
}

// Sixteen counts make two armband rows, so channel 3 holds counts 3 and 11, at timestamps 2/1600
// and 3/1600 from counter 1. On Pellion the same bytes form one plain EMG packet of 16 values.
TEST(LowLatencyFrame, EmgSectionIsTheArmbandOnLumoraAndNeverChangesTheModel) {
  Decoder lumora(DeviceType::Lumora);
  Frame f = ll_frame({0, 0, 0, 0, 16});
  for (int k = 0; k < 16; ++k) f.i16_le(16 + 2 * k, static_cast<std::int16_t>(k));
  lumora.device.emg.sample_counter = 1;
  const DataPacket armband = lumora.decode_one(f);
  EXPECT_EQ(armband.packet_type, PacketType::EmgArmband);
  ASSERT_EQ(armband.data.size(), 8u);
  EXPECT_EQ(armband.data.at(emg_channel(3)), (std::vector<double>{3 * kScale, 11 * kScale}));
  EXPECT_EQ(armband.timestamps, (std::vector<double>{2 / 1600.0, 3 / 1600.0}));

  Decoder pellion(DeviceType::Pellion);
  pellion.device.emg.sample_counter = 1;
  const DataPacket emg = pellion.decode_one(f);
  EXPECT_EQ(emg.packet_type, PacketType::Emg);
  EXPECT_EQ(emg.data.at(BioChannel::Emg).size(), 16u);
  EXPECT_EQ(pellion.device.device, DeviceType::Pellion);
}

// Temperature counter 3, one loss and two readings give NaN, 36.5, 36.75 at 4, 5, 6 s. EDA follows
// at 28. The event time at 32 is read big-endian as milliseconds: 12345 → 12.345.
TEST(LowLatencyExtFrame, TemperatureFirstThenSectionsThenTheEvent) {
  Decoder d;
  d.device.temperature.sample_counter = 3;
  d.device.eda.sample_counter = 1;
  Frame f = ext_frame(2, 2, {1, 0, 0, 0, 0});
  f.u16_be(3, 1);  // one temperature sample lost
  f.f32_le(20, 36.5f).f32_le(24, 36.75f).f32_le(28, 0.5f).u32_be(32, 12345);

  platform::log::Capture capture;
  const auto packets = d.decode(f);
  EXPECT_EQ(capture.messages(kTarget).at(1),
            "LowLatencyExt: Event: 2 ST: 2 (lost 1), EDA: 1 (lost 0), IMU: 0 (lost 0), PPG: 0 "
            "(lost 0), ECG: 0 (lost 0), EMG: 0 (lost 0)");
  ASSERT_EQ(kinds(packets),
            (std::vector<PacketType>{PacketType::Temperature, PacketType::Eda, PacketType::Event}));
  const auto& t = packets[0].data.at(BioChannel::Temperature);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_TRUE(std::isnan(t[0]));
  EXPECT_EQ(t[2], 36.75);
  EXPECT_EQ(packets[0].timestamps, (std::vector<double>{4.0, 5.0, 6.0}));
  EXPECT_EQ(packets[0].samples_lost, 1u);
  EXPECT_EQ(packets[1].data.at(BioChannel::Eda), std::vector<double>{0.5});
  EXPECT_EQ(to_json(packets[2]),
            json_head() + R"("packet_type":"event","status":"ok","received_at":1700000000.123,)"
                          R"("timestamps":[12.345],"data":{"event":[2.0]}})");
}

// With every count zero, the event time is read at 20, where temperature and the sections would
// otherwise start.
TEST(LowLatencyExtFrame, EventAloneReadsItsTimeRightAfterTheEmptySections) {
  Decoder d;
  const DataPacket p = d.decode_one(ext_frame(1, 0, {}).raw(20, {0x00, 0x00, 0x03, 0xE8}));
  EXPECT_EQ(to_json(p), json_head() +
                            R"("packet_type":"event","status":"ok","received_at":1700000000.123,)"
                            R"("timestamps":[1.0],"data":{"event":[1.0]}})");
}

// The frame is 227 bytes, and sections start at 20.
TEST(LowLatencyExtFrame, BoundsOfTheTemperatureSectionAndOfTheEventTime) {
  {
    platform::log::Capture capture;
    Decoder d;
    // 52 temperature readings need 52×4+20 = 228 bytes. The frame is discarded before the
    // temperature counter moves.
    EXPECT_TRUE(d.decode(ext_frame(1, 52, {})).empty());
    EXPECT_EQ(errors(capture), std::vector<std::string>{
                                   "handle_low_latency_ext: ST slice out of bounds (end 228 > len "
                                   "227)"});
    EXPECT_EQ(d.device.temperature.sample_counter, 0u);
  }
  {
    // Sections end at 224: no room for the event time, the sensor packets still go out.
    platform::log::Capture capture;
    Decoder d;
    // ECG ends at 20+102×2 = 224, and 224+4 overruns 227. Only the event is lost; ECG is still
    // emitted.
    const auto packets = d.decode(ext_frame(2, 0, {0, 0, 0, 102, 0}));
    EXPECT_EQ(kinds(packets), std::vector<PacketType>{PacketType::Ecg});
    EXPECT_EQ(errors(capture),
              std::vector<std::string>{
                  "handle_low_latency_ext: event timestamp out of bounds (end 224 + 4 > len 227)"});
  }
  {
    // A failing section discards the frame, after the temperature counter advanced.
    Decoder d;
    // Temperature ends at 24 and its counter advances. ECG then needs 24+208 = 232 > 227, so
    // nothing is emitted.
    EXPECT_TRUE(d.decode(ext_frame(1, 1, {0, 0, 0, 104, 0})).empty());
    EXPECT_EQ(d.device.temperature.sample_counter, 1u);
  }
  {
    // Sections ending at 222 leave room for the event time in the frame's last bytes.
    Decoder d;
    // 24+99×2 = 222, and 222+4 = 226 fits, so 1500 ms gives 1.5 s.
    const auto packets = d.decode(ext_frame(1, 1, {0, 0, 0, 99, 0}).u32_be(222, 1500));
    ASSERT_EQ(kinds(packets), (std::vector<PacketType>{PacketType::Temperature, PacketType::Ecg,
                                                       PacketType::Event}));
    EXPECT_EQ(packets.back().timestamps, std::vector<double>{1.5});
  }
}

TEST(LowLatencyFrames, ExactJsonOfTheSensorKindsTheyCarry) {
  const std::string head = R"("status":"ok","received_at":1700000000.123,"sample_rate":0.0,)";
  Decoder pellion;
  pellion.device.imu.sample_counter = pellion.device.ecg.sample_counter = 10;
  pellion.device.emg.sample_counter = 10;
  // IMU fills 16–43, ECG 44–47 and EMG 48–51. The EMG lost count at 14 puts a null ahead of its
  // two values.
  Frame f = ll_frame({0, 1, 0, 2, 2});
  f.u16_be(14, 1);
  const float imu[] = {0.5f, 0.5f, 0.5f, 0.5f, 0.25f, -0.5f, 9.75f};
  for (std::size_t k = 0; k < 7; ++k) f.f32_be(16 + 4 * k, imu[k]);
  f.i16_le(44, 1000).i16_le(46, -1000).i16_le(48, 200).i16_le(50, -200);
  const auto packets = pellion.decode(f);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(to_json(packets[0]),
            json_head() + R"("packet_type":"ecg",)" + head +
                R"("timestamps":[0.022,0.024],)"
                R"("data":{"ecg":[0.0004378609035326087,-0.0004378609035326087]}})");
  EXPECT_EQ(to_json(packets[1]),
            json_head() + R"("packet_type":"emg",)" + head +
                R"("timestamps":[0.0055,0.006,0.0065],)"
                R"("data":{"emg":[null,0.00008757218070652174,-0.00008757218070652174]},)"
                R"("samples_lost":1})");
  EXPECT_EQ(to_json(packets[2]), json_head() + R"("packet_type":"imu",)" + head +
                                     R"("timestamps":[0.11],"data":{"ax":[0.25],"ay":[-0.5],)"
                                     R"("az":[9.75],"qw":[0.5],"qx":[0.5],"qy":[0.5],)"
                                     R"("qz":[0.5]}})");

  Decoder lumora(DeviceType::Lumora);
  // Temperature counter 4 gives 5.0 s. Eight armband counts make one row at 5/1600 = 0.003125, and
  // channel k holds 100k counts times kScale.
  lumora.device.temperature.sample_counter = lumora.device.emg.sample_counter = 4;
  Frame g = ext_frame(0, 1, {0, 0, 0, 0, 8});
  g.f32_le(20, 36.25f);
  for (int k = 0; k < 8; ++k) g.i16_le(24 + 2 * k, static_cast<std::int16_t>(100 * k));
  const auto ext = lumora.decode(g);
  ASSERT_EQ(ext.size(), 2u);
  EXPECT_EQ(to_json(ext[0]), json_head("Lumora") + R"("packet_type":"temperature",)" + head +
                                 R"("timestamps":[5.0],"data":{"temperature":[36.25]}})");
  EXPECT_EQ(to_json(ext[1]),
            json_head("Lumora") + R"("packet_type":"emg_armband",)" + head +
                R"("timestamps":[0.003125],"data":{"emg0":[0.0],)"
                R"("emg1":[0.00004378609035326087],"emg2":[0.00008757218070652174],)"
                R"("emg3":[0.0001313582710597826],"emg4":[0.00017514436141304347],)"
                R"("emg5":[0.00021893045176630434],"emg6":[0.0002627165421195652],)"
                R"("emg7":[0.00030650263247282607]}})");
}

TEST(LowLatencyFrames, SectionPacketsShareTheRateOriginsOfTheirKinds) {
  Decoder d;
  // A first packet of a kind reports rate 0.0, as the JSON above shows. This plain frame sets the
  // ECG origin instead.
  d.decode(Frame(0x00));  // a plain ECG frame: origin (t0, 112)
  d.clock->advance(std::chrono::milliseconds{100});
  const DataPacket p = d.decode_one(ll_frame({0, 0, 0, 50, 0}));
  // The rate is the 50 ECG samples of the later frame over the 100 ms since the plain frame's
  // origin, so the frame types share one origin per kind.
  EXPECT_EQ(p.sample_rate, 50.0 / (1700000000.223 - 1700000000.123));
}

}  // namespace
}  // namespace orvane::device
