#include "lsl/publisher.hpp"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/log/log.hpp"
#include "support/case_name.hpp"
#include "support/lsl_stand_in.hpp"

namespace orvane::lsl {
namespace {

using device::BioChannel;
using device::DataPacket;
using device::DeviceType;
using device::HardwareDevice;
using device::PacketType;
using nlohmann::json;
using platform::log::Capture;

// Device id shared by packets, registry entries and expected stream names, which all begin
// "PE_0001:".
constexpr const char* kId = "PE_0001";

// A device of the given type with a rate set for every family; the PPG streams are later expected
// at 50, which matches sps 400 over avg 8.
HardwareDevice model(DeviceType type) {
  HardwareDevice device(type);
  device.ecg.fs = 250.0;
  device.emg.fs = 1000.0;
  device.eda.fs = 50.0;
  device.imu.fs = 100.0;
  device.ppg.sps = 400;
  device.ppg.avg = 8;
  device.temperature.fs = 1.0;
  return device;
}

// Builds a packet of one type with per-channel values; by default it belongs to kId and carries a
// fixed MAC, which later shows up as the outlets' source_id.
DataPacket packet(PacketType type, std::map<BioChannel, std::vector<double>> data,
                  std::string mac = "AA:BB:CC:DD:EE:01", std::string id = kId) {
  DataPacket p;
  p.id = std::move(id);
  p.mac = std::move(mac);
  p.packet_type = type;
  p.data = std::move(data);
  return p;
}

// Armband data: `channels` EMG channels with `n` samples each, valued 10*k + c, so sample 1 of
// channel 2 is 12 and the eight values of one sample read as a row, e.g. 10..17.
std::map<BioChannel, std::vector<double>> armband(std::size_t n, std::size_t channels = 8) {
  std::map<BioChannel, std::vector<double>> data;
  for (std::size_t c = 0; c < channels; ++c) {
    // Creates the channel's entry even when n is 0, so an empty armband packet still names its
    // channels.
    data[device::emg_channel(c)];
    for (std::size_t k = 0; k < n; ++k) data[device::emg_channel(c)].push_back(10.0 * k + c);
  }
  return data;
}

// The name, type, channel count and rate of each stream description made, in order.
std::vector<std::string> streams(const std::vector<json>& calls) {
  std::vector<std::string> result;
  for (const auto& c : calls) {
    // fmt prints doubles in shortest form, so a rate of 250.0 reads as 250 in the expected
    // strings.
    result.push_back(fmt::format("{} {} {} {}", c["name"].get<std::string>(),
                                 c["type"].get<std::string>(), c["channel_count"].get<int>(),
                                 c["nominal_srate"].get<double>()));
  }
  return result;
}

// (stream, values, timestamp, push-through) of each push.
std::vector<std::string> pushes(const std::vector<json>& calls) {
  std::vector<std::string> result;
  for (const auto& c : calls) {
    // Values are joined by commas with no spaces, and push-through prints as an integer.
    result.push_back(fmt::format("{} [{}] {} {}", c["name"].get<std::string>(),
                                 fmt::join(c["values"].get<std::vector<double>>(), ","),
                                 c["timestamp"].get<double>(), c["pushthrough"].get<int>()));
  }
  return result;
}

class LslPublisher : public ::testing::Test {
 protected:
  explicit LslPublisher(const std::string& failures = "") : lsl_(failures) {}

  // Runs the publisher over `packets` until its channel closes.
  void run(std::vector<DataPacket> packets) {
    // A capacity of 256 holds every packet a test sends, so none is dropped before run starts
    // reading.
    auto [tx, rx] = platform::runtime::broadcast::channel<DataPacket>(256);
    for (auto& p : packets) (void)tx.send(std::move(p));
    { auto closed = std::move(tx); }
    publisher_.run(rx);
  }

  // Only Error-level records, in the order they were logged.
  std::vector<std::string> errors() const {
    std::vector<std::string> result;
    for (const auto& r : log_.records()) {
      if (r.level == platform::log::Level::Error) result.push_back(r.message);
    }
    return result;
  }

  // Declared first so the capture is in place before the publisher exists.
  Capture log_;
  test_support::LslStandIn lsl_;
  config::DeviceConfigRegistry registry_;
  // Members start in declaration order, so registry_ exists before the publisher binds to it;
  // since this publisher exists before any test body runs, a registry set for kId inside a TEST_F
  // is a change it sees.
  LslDevice publisher_{kId, registry_, test_support::LslStandIn::api()};
};

// Only the EMG stream differs between device types: one channel on Pellion, eight on Lumora.
struct FamiliesCase {
  const char* name;
  DeviceType type;
  const char* emg_stream;
};

class LslPublisherFamilies : public LslPublisher,
                             public ::testing::WithParamInterface<FamiliesCase> {};

// An Event packet carries no data, so the only calls come from the pending change: fifteen streams
// in family order ecg, emg, eda, seven IMU, four PPG colours, temperature, and no push.
TEST_P(LslPublisherFamilies, AChangeOfTheDeviceBuildsEveryEnabledFamilyInOrder) {
  registry_.set(kId, model(GetParam().type));
  run({packet(PacketType::Event, {})});
  EXPECT_EQ(
      streams(lsl_.calls("create_streaminfo")),
      (std::vector<std::string>{
          "PE_0001:ecg ECG 1 250", GetParam().emg_stream, "PE_0001:eda EDA 1 50",
          "PE_0001:ax IMU 1 100", "PE_0001:ay IMU 1 100", "PE_0001:az IMU 1 100",
          "PE_0001:qw IMU 1 100", "PE_0001:qx IMU 1 100", "PE_0001:qy IMU 1 100",
          "PE_0001:qz IMU 1 100", "PE_0001:ir PPG 1 50", "PE_0001:r PPG 1 50", "PE_0001:g PPG 1 50",
          "PE_0001:b PPG 1 50", "PE_0001:temperature Temperature 1 1"}));
  // Every stream shares one channel format and takes the packet's MAC as source id.
  for (const auto& c : lsl_.calls("create_streaminfo")) {
    EXPECT_EQ(c["channel_format"], 1);
    EXPECT_EQ(c["source_id"], "AA:BB:CC:DD:EE:01");
  }
  for (const auto& c : lsl_.calls("create_outlet")) {
    EXPECT_EQ(c["chunk_size"], 0);
    EXPECT_EQ(c["max_buffered"], 360);
  }
  EXPECT_TRUE(pushes(lsl_.calls("push_sample_dtp")).empty());
  const auto info = log_.messages(kPublisherLogTarget);
  EXPECT_NE(std::find(info.begin(), info.end(),
                      "Device config changed for PE_0001, reinitializing LSL outlets"),
            info.end());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, LslPublisherFamilies,
    ::testing::Values(FamiliesCase{"Pellion", DeviceType::Pellion, "PE_0001:emg EMG 1 1000"},
                      FamiliesCase{"Lumora", DeviceType::Lumora, "PE_0001:emg EMG 8 1000"}),
    test_support::CaseName{});

// With every other family disabled, temperature alone is still built.
TEST_F(LslPublisher, DisabledSensorsGetNoOutletsAndTemperatureAlwaysDoes) {
  auto device = model(DeviceType::Pellion);
  device.ecg.enabled = device.emg.enabled = device.eda.enabled = false;
  device.imu.enabled = device.ppg.enabled = false;
  registry_.set(kId, device);
  run({packet(PacketType::Event, {})});
  EXPECT_EQ(streams(lsl_.calls("create_streaminfo")),
            (std::vector<std::string>{"PE_0001:temperature Temperature 1 1"}));
}

TEST_F(LslPublisher, OutletsAreMadeLazilyOnceAndEachValueIsASampleStampedAtThePush) {
  registry_.set(kId, model(DeviceType::Pellion));
  // Made after the registry was set, so this publisher sees no change and builds each family only
  // when the family's first packet arrives.
  LslDevice publisher(kId, registry_, test_support::LslStandIn::api());  // after the change
  auto [tx, rx] = platform::runtime::broadcast::channel<DataPacket>(256);
  (void)tx.send(packet(PacketType::Ecg, {{BioChannel::Ecg, {1.5, 2.5}}}));
  (void)tx.send(packet(PacketType::Ecg, {{BioChannel::Ecg, {3.5}}}));
  (void)tx.send(
      packet(PacketType::Imu,
             {{BioChannel::AccX, {1}}, {BioChannel::AccY, {2}}, {BioChannel::AccZ, {3}}}));
  (void)tx.send(packet(PacketType::Eda, {}));  // no values: the outlet all the same
  (void)tx.send(packet(PacketType::Status, {{BioChannel::Battery, {80}}}));
  { auto closed = std::move(tx); }
  publisher.run(rx);

  // One IMU packet with only acceleration still builds all seven IMU streams, the empty EDA packet
  // builds its outlet, and the Status packet builds nothing.
  EXPECT_EQ(streams(lsl_.calls("create_streaminfo")),
            (std::vector<std::string>{
                "PE_0001:ecg ECG 1 250", "PE_0001:ax IMU 1 100", "PE_0001:ay IMU 1 100",
                "PE_0001:az IMU 1 100", "PE_0001:qw IMU 1 100", "PE_0001:qx IMU 1 100",
                "PE_0001:qy IMU 1 100", "PE_0001:qz IMU 1 100", "PE_0001:eda EDA 1 50"}));
  // Each value is its own sample, with timestamp 0 and push-through 1; a two-value ECG packet
  // gives two pushes.
  EXPECT_EQ(pushes(lsl_.calls("push_sample_dtp")),
            (std::vector<std::string>{"PE_0001:ecg [1.5] 0 1", "PE_0001:ecg [2.5] 0 1",
                                      "PE_0001:ecg [3.5] 0 1", "PE_0001:ax [1] 0 1",
                                      "PE_0001:ay [2] 0 1", "PE_0001:az [3] 0 1"}));
  EXPECT_TRUE(errors().empty());
  const auto messages = log_.messages(kPublisherLogTarget);
  // The second ECG packet reuses the outlet, so its lazy message appears only once.
  EXPECT_EQ(
      std::count(messages.begin(), messages.end(), "Lazy initializing LSL ECG stream for PE_0001"),
      1);
  EXPECT_EQ(
      std::count(messages.begin(), messages.end(), "Lazy initializing LSL IMU stream for PE_0001"),
      1);
  // The closing message is the last record under the publisher's target.
  EXPECT_EQ(messages.back(), "LSL publisher PE_0001 channel closed, exiting");
  // The outlets go with the publisher.
}

// Samples per channel in the packet, and the rows expected to be pushed.
struct ArmbandCase {
  const char* name;
  std::size_t samples;
  std::vector<std::string> pushed;
};

class LslPublisherArmband : public LslPublisher,
                            public ::testing::WithParamInterface<ArmbandCase> {};

// Lumora's eight-channel EMG outlet takes each armband row as one sample.
TEST_P(LslPublisherArmband, SamplesEndAtTheClockAndFallBackAtTheNominalRate) {
  registry_.set(kId, model(DeviceType::Lumora));
  run({packet(PacketType::EmgArmband, armband(GetParam().samples))});
  EXPECT_EQ(pushes(lsl_.calls("push_sample_dtp")), GetParam().pushed);
  EXPECT_TRUE(errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, LslPublisherArmband,
    ::testing::Values(ArmbandCase{"Three",
                                  3,
                                  {"PE_0001:emg [0,1,2,3,4,5,6,7] 999.998 0",
                                   "PE_0001:emg [10,11,12,13,14,15,16,17] -1 0",
                                   "PE_0001:emg [20,21,22,23,24,25,26,27] -1 1"}},
                      ArmbandCase{"One", 1, {"PE_0001:emg [0,1,2,3,4,5,6,7] 1000 1"}},
                      ArmbandCase{"None", 0, {}}),
    test_support::CaseName{});

// Fourteen rows at 1000 Hz put the first stamp 13 periods, 0.013, before the clock's 1000.
TEST_F(LslPublisher, FourteenArmbandSamplesStartThirteenPeriodsBeforeTheClock) {
  registry_.set(kId, model(DeviceType::Lumora));
  run({packet(PacketType::EmgArmband, armband(14))});
  const auto calls = lsl_.calls("push_sample_dtp");
  ASSERT_EQ(calls.size(), 14u);
  // Compared with a tolerance, since 1000 - 13/1000 need not come out exact in binary.
  EXPECT_DOUBLE_EQ(calls[0]["timestamp"].get<double>(), 1000.0 - 13.0 / 1000.0);
  for (std::size_t k = 1; k < 14; ++k) EXPECT_EQ(calls[k]["timestamp"], -1.0);
  for (std::size_t k = 0; k < 14; ++k) EXPECT_EQ(calls[k]["pushthrough"], k == 13 ? 1 : 0);
}

struct FailureCase {
  const char* name;
  const char* failures;  // the stand-in's rules
  // Whether the registry holds kId before the local publisher is made.
  bool registered;
  std::vector<DataPacket> packets;
  std::vector<std::string> errors;
  std::vector<std::string> pushed;
};

class LslPublisherFailures : public LslPublisher,
                             public ::testing::WithParamInterface<FailureCase> {
 protected:
  LslPublisherFailures() : LslPublisher(GetParam().failures) {}
};

TEST_P(LslPublisherFailures, AreLoggedAndThePacketDropped) {
  // Registered before the publisher subscribes: outlets come lazily.
  if (GetParam().registered) registry_.set(kId, model(DeviceType::Pellion));
  // Made after the optional set, so it sees no change and builds lazily; the fixture's publisher_
  // is never run in these cases.
  LslDevice publisher(kId, registry_, test_support::LslStandIn::api());
  auto [tx, rx] = platform::runtime::broadcast::channel<DataPacket>(256);
  // Packets are copied out of the parameter, which GetParam gives as const.
  for (const auto& p : GetParam().packets) (void)tx.send(p);
  { auto closed = std::move(tx); }
  publisher.run(rx);
  EXPECT_EQ(errors(), GetParam().errors);
  EXPECT_EQ(pushes(lsl_.calls("push_sample_dtp")), GetParam().pushed);
}

// Prefix of every push error; the cause follows it.
const std::string kFailed = "Failed to push LSL data for PE_0001: ";

// Without a registry entry, no family can be built, and each packet logs one error naming its
// stream, the PPG one by colour r. A refused stream info or outlet logs "resource creation
// failed.". A push rule's negative code picks the message, and -9 falls to "unknown error". The
// refused push is still recorded and ends its packet, so the second ECG value, and G after a lost
// R, are not pushed, while the next packet is.
INSTANTIATE_TEST_SUITE_P(
    Cases, LslPublisherFailures,
    ::testing::Values(
        FailureCase{"NoRegistryEntry",
                    "",
                    false,
                    {packet(PacketType::Ecg, {{BioChannel::Ecg, {1}}}),
                     packet(PacketType::Temperature, {{BioChannel::Temperature, {30}}}),
                     packet(PacketType::Ppg, {{BioChannel::PpgR, {1}}})},
                    {kFailed + "ecg stream not initialized.",
                     kFailed + "temperature stream not initialized.",
                     kFailed + "r stream not initialized."},
                    {}},
        FailureCase{"StreamInfoRefused",
                    "streaminfo PE_0001:ecg",
                    true,
                    {packet(PacketType::Ecg, {{BioChannel::Ecg, {1}}})},
                    {kFailed + "resource creation failed."},
                    {}},
        FailureCase{"OutletRefused",
                    "outlet PE_0001:eda",
                    true,
                    {packet(PacketType::Eda, {{BioChannel::Eda, {1}}})},
                    {kFailed + "resource creation failed."},
                    {}},
        FailureCase{"TimedOut",
                    "push PE_0001:ecg -1",
                    true,
                    {packet(PacketType::Ecg, {{BioChannel::Ecg, {1, 2}}})},
                    {kFailed + "operation timed out"},
                    {"PE_0001:ecg [1] 0 1"}},
        FailureCase{"Lost",
                    "push PE_0001:ecg -2",
                    true,
                    {packet(PacketType::Ecg, {{BioChannel::Ecg, {1}}})},
                    {kFailed + "stream has been lost"},
                    {"PE_0001:ecg [1] 0 1"}},
        FailureCase{"Argument",
                    "push PE_0001:ecg -3",
                    true,
                    {packet(PacketType::Ecg, {{BioChannel::Ecg, {1}}})},
                    {kFailed + "incorrectly specified argument."},
                    {"PE_0001:ecg [1] 0 1"}},
        FailureCase{"Internal",
                    "push PE_0001:ecg -4",
                    true,
                    {packet(PacketType::Ecg, {{BioChannel::Ecg, {1}}})},
                    {kFailed + "internal error in native library"},
                    {"PE_0001:ecg [1] 0 1"}},
        FailureCase{"Unknown",
                    "push PE_0001:ecg -9",
                    true,
                    {packet(PacketType::Ecg, {{BioChannel::Ecg, {1}}})},
                    {kFailed + "unknown error"},
                    {"PE_0001:ecg [1] 0 1"}},
        FailureCase{"FirstColourEndsThePacket",
                    "push PE_0001:r -2",
                    true,
                    {packet(PacketType::Ppg, {{BioChannel::PpgR, {1}}, {BioChannel::PpgG, {2}}}),
                     packet(PacketType::Ppg, {{BioChannel::PpgG, {3}}})},
                    {kFailed + "stream has been lost"},
                    {"PE_0001:r [1] 0 1", "PE_0001:g [3] 0 1"}},
        // A plain EMG packet on a one-channel outlet is fine; armband data is not.
        FailureCase{"ArmbandOnAOneChannelOutlet",
                    "",
                    true,
                    {packet(PacketType::EmgArmband, armband(2)),
                     packet(PacketType::Emg, {{BioChannel::Emg, {4}}})},
                    {kFailed + "incorrectly specified argument."},
                    {"PE_0001:emg [4] 0 1"}},
        FailureCase{"ArmbandWithoutAChannel",
                    "",
                    true,
                    {packet(PacketType::EmgArmband, armband(2, 7))},
                    {kFailed + "incorrectly specified argument."},
                    {}}),
    test_support::CaseName{});

// A plain EMG packet on a Lumora's eight-channel outlet made liblsl read eight values from a
// one-value buffer.
TEST_F(LslPublisher, APlainEmgPacketNeverReachesAnEightChannelOutlet) {
  // Lumora's EMG outlet has eight channels.
  registry_.set(kId, model(DeviceType::Lumora));
  auto short_channel = armband(3);
  // Dropping one sample from Emg5 leaves that channel a row short.
  short_channel[BioChannel::Emg5].pop_back();
  run({packet(PacketType::Emg, {{BioChannel::Emg, {1, 2}}}),
       packet(PacketType::EmgArmband, short_channel)});
  // Both packets are rejected before anything is pushed: the plain one on an eight-channel outlet,
  // and the armband one with a short channel.
  EXPECT_EQ(errors(), (std::vector<std::string>{kFailed + "incorrectly specified argument.",
                                                kFailed + "incorrectly specified argument."}));
  EXPECT_TRUE(lsl_.calls("push_sample_dtp").empty());
}

// The fixture's publisher belongs to kId, so a change for PE_0002 builds nothing even with a
// packet to handle.
TEST_F(LslPublisher, OnlyChangesOfItsOwnDeviceRebuildAndManyChangesRebuildOnce) {
  registry_.set("PE_0002", model(DeviceType::Pellion));
  run({packet(PacketType::Status, {})});
  EXPECT_TRUE(lsl_.calls("create_streaminfo").empty());

  // A fresh publisher, then two changes to kId before any packet.
  LslDevice publisher(kId, registry_, test_support::LslStandIn::api());
  registry_.set(kId, model(DeviceType::Pellion));
  auto device = model(DeviceType::Pellion);
  device.ecg.fs = 500.0;
  registry_.set(kId, device);
  auto [tx, rx] = platform::runtime::broadcast::channel<DataPacket>(256);
  (void)tx.send(packet(PacketType::Ecg, {{BioChannel::Ecg, {1}}}));
  (void)tx.send(packet(PacketType::Ecg, {{BioChannel::Ecg, {2}}}));
  { auto closed = std::move(tx); }
  publisher.run(rx);
  const auto made = streams(lsl_.calls("create_streaminfo"));
  // Fifteen streams mean a single rebuild for both changes, and the first ECG stream uses the
  // latest rate, 500.
  EXPECT_EQ(made.size(), 15u);
  EXPECT_EQ(made.front(), "PE_0001:ecg ECG 1 500");
  EXPECT_EQ(pushes(lsl_.calls("push_sample_dtp")),
            (std::vector<std::string>{"PE_0001:ecg [1] 0 1", "PE_0001:ecg [2] 0 1"}));
}

TEST_F(LslPublisher, ARebuildThatFailsIsLoggedAndThePacketStillPublished) {
  test_support::LslStandIn refusing("outlet PE_0001:eda");
  registry_.set(kId, model(DeviceType::Pellion));
  // ECG comes before EDA in family order, so its outlet survives the failed rebuild and the packet
  // is pushed.
  run({packet(PacketType::Ecg, {{BioChannel::Ecg, {1}}})});
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          "Failed to reinitialize LSL outlets for PE_0001: resource creation "
                          "failed."}));
  EXPECT_EQ(pushes(refusing.calls("push_sample_dtp")),
            (std::vector<std::string>{"PE_0001:ecg [1] 0 1"}));
  // Families after the failed one were left alone: no IMU outlet was made.
  EXPECT_EQ(refusing.calls("create_streaminfo").back()["name"], "PE_0001:eda");
}

TEST_F(LslPublisher, TheSourceIdIsTheFirstMacSeenAndStaysForLaterOutlets) {
  registry_.set(kId, model(DeviceType::Pellion));
  LslDevice publisher(kId, registry_, test_support::LslStandIn::api());
  // No registered change after this publisher subscribed, so each family comes lazily.
  registry_.set("other", model(DeviceType::Pellion));
  auto [tx, rx] = platform::runtime::broadcast::channel<DataPacket>(256);
  (void)tx.send(packet(PacketType::Ecg, {{BioChannel::Ecg, {1}}}, ""));
  (void)tx.send(packet(PacketType::Eda, {{BioChannel::Eda, {1}}}, "AA:00"));
  (void)tx.send(packet(PacketType::Temperature, {{BioChannel::Temperature, {1}}}, "BB:00"));
  (void)tx.send(packet(PacketType::Ecg, {{BioChannel::Ecg, {1}}}, "AA:00", "PE_0009"));
  { auto closed = std::move(tx); }
  publisher.run(rx);
  std::vector<std::string> sources;
  for (const auto& c : lsl_.calls("create_streaminfo")) {
    sources.push_back(c["name"].get<std::string>() + "=" + c["source_id"].get<std::string>());
  }
  // The empty MAC became the ECG source id without fixing the source: EDA took "AA:00", and
  // temperature kept it over "BB:00".
  EXPECT_EQ(sources, (std::vector<std::string>{"PE_0001:ecg=", "PE_0001:eda=AA:00",
                                               "PE_0001:temperature=AA:00"}));
  EXPECT_EQ(lsl_.calls("push_sample_dtp").size(), 3u);  // not the other device's packet
}

TEST_F(LslPublisher, AChannelItFellBehindOnIsToldAndTheRestPublished) {
  registry_.set(kId, model(DeviceType::Pellion));
  // With room for only two, five sends leave just 4 and 5 queued and the receiver behind by 3.
  auto [tx, rx] = platform::runtime::broadcast::channel<DataPacket>(2);
  for (double v : {1.0, 2.0, 3.0, 4.0, 5.0}) {
    (void)tx.send(packet(PacketType::Ecg, {{BioChannel::Ecg, {v}}}));
  }
  { auto closed = std::move(tx); }
  publisher_.run(rx);
  EXPECT_EQ(pushes(lsl_.calls("push_sample_dtp")),
            (std::vector<std::string>{"PE_0001:ecg [4] 0 1", "PE_0001:ecg [5] 0 1"}));
  const auto messages = log_.messages(kPublisherLogTarget);
  // The publisher logs how many it skipped and goes on with the rest.
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "LSL publisher PE_0001 fell behind, skipped 3 messages"),
            messages.end());
}

}  // namespace
}  // namespace orvane::lsl
