/*
 * Pins the JSON and debug text of DataPacket and the behaviour of DataPacketBuilder. The builder
 * takes a packet type, an arrival time and an optional device type, then collects channels and
 * single values. It is finished by build(id, mac, name); note that this argument order is not the
 * JSON key order, which is id, name, mac. Most tests then set packet fields directly and compare
 * to_json output in the compact or pretty layout. They check the fixed key order, which keys are
 * dropped when unset or zero, NaN written as null, and data channels written in key order. Log
 * capture checks the builder's messages under kTarget.
 */
#include "device/packets.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/log/log.hpp"

namespace orvane::device {
namespace {

using platform::json::Layout;
// Stands for a lost sample. In the JSON it is written as null, and debug_text spells it NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The log target under which DataPacketBuilder reports each channel it builds and each single
// value it adds.
constexpr std::string_view kTarget = "orvane::device::packets";

// A shared starting packet with four ECG samples, the first two lost. Callers set the sample rate,
// timestamps and counters themselves.
DataPacket ecg_packet() {
  return DataPacketBuilder(PacketType::Ecg, 1700000000.123, DeviceType::Pellion)
      .add_channel(BioChannel::Ecg, {kNaN, kNaN, 1.5e-7, -0.25})
      .build("F1:E2:D3:C4:B5:A6", "F1:E2:D3:C4:B5:A6", "PE_12");
}

TEST(DataPacket, CompactJsonOfASensorPacket) {
  DataPacket packet = ecg_packet();
  packet.sample_rate = 500.0;
  packet.timestamps = {0.002, 0.004, 0.006, 0.008};
  packet.samples_lost = 2;
  packet.download_progress = 98;
  // The key order is fixed and does not depend on the order of assignment. Doubles always show a
  // fraction or an exponent, as in 500.0 and 1.5e-7.
  EXPECT_EQ(to_json(packet),
            R"({"device":"Pellion","id":"F1:E2:D3:C4:B5:A6","name":"PE_12",)"
            R"("mac":"F1:E2:D3:C4:B5:A6","download_progress":98,"packet_type":"ecg",)"
            R"("status":"ok","received_at":1700000000.123,"sample_rate":500.0,)"
            R"("timestamps":[0.002,0.004,0.006,0.008],"data":{"ecg":[null,null,1.5e-7,-0.25]},)"
            R"("samples_lost":2})");
}

TEST(DataPacket, PrettyJsonIndentsByTwoSpaces) {
  DataPacket packet = ecg_packet();
  // A sample rate of zero is still written, because the field is set. samples_lost (0) and
  // download_progress (unset) are left out of the pretty output.
  packet.sample_rate = 0.0;
  packet.timestamps = {1.0};
  // A channel with no values is kept and written as []. Channels come out in the data map's order,
  // so ecg precedes battery_%.
  packet.data = {{BioChannel::Ecg, {2.0}}, {BioChannel::Battery, {}}};
  EXPECT_EQ(to_json(packet, Layout::Pretty),
            "{\n"
            "  \"device\": \"Pellion\",\n"
            "  \"id\": \"F1:E2:D3:C4:B5:A6\",\n"
            "  \"name\": \"PE_12\",\n"
            "  \"mac\": \"F1:E2:D3:C4:B5:A6\",\n"
            "  \"packet_type\": \"ecg\",\n"
            "  \"status\": \"ok\",\n"
            "  \"received_at\": 1700000000.123,\n"
            "  \"sample_rate\": 0.0,\n"
            "  \"timestamps\": [\n"
            "    1.0\n"
            "  ],\n"
            "  \"data\": {\n"
            "    \"ecg\": [\n"
            "      2.0\n"
            "    ],\n"
            "    \"battery_%\": []\n"
            "  }\n"
            "}");
}

TEST(DataPacket, EmptyPartsAreLeftOut) {
  // With no channels, timestamps or rate, only the seven required keys remain. The device becomes
  // Invalid when the builder is given none.
  const DataPacket packet = DataPacketBuilder(PacketType::Invalid, 12.5).build("id", "mac", "nm");
  EXPECT_EQ(to_json(packet),
            R"({"device":"Invalid","id":"id","name":"nm","mac":"mac","packet_type":"invalid",)"
            R"("status":"ok","received_at":12.5})");
}

TEST(DataPacket, BothLowLatencyKindsAreWrittenAlike) {
  // The extended low-latency kind is written with the same text as plain low_latency, so the JSON
  // cannot tell the two apart.
  DataPacket packet = DataPacketBuilder(PacketType::LowLatencyExt, 1.0).build("", "", "");
  EXPECT_NE(to_json(packet).find(R"("packet_type":"low_latency")"), std::string::npos);
  // A named kind is written as its own text, with no wrapper.
  packet.packet_type = PacketType::other("custom");
  EXPECT_NE(to_json(packet).find(R"("packet_type":"custom")"), std::string::npos);
}

TEST(DataPacket, ChannelsAreWrittenInKeyOrderWhateverTheInsertionOrder) {
  platform::log::Capture capture;
  // The values are added as named channel, battery, temperature, yet the JSON lists temperature,
  // battery_%, then the named one. They share a single timestamp, the arrival time 5.0. Integer
  // inputs are stored as doubles, so 80 prints as 80.0.
  const DataPacket status = DataPacketBuilder(PacketType::Status, 5.0, DeviceType::Pellion)
                                .add_single_value(BioChannel::other("memory_used_kbytes"), 1.5)
                                .add_single_value(BioChannel::Battery, 80)
                                .add_single_value(BioChannel::Temperature, 31.25)
                                .build("i", "m", "n");
  EXPECT_EQ(to_json(status),
            R"({"device":"Pellion","id":"i","name":"n","mac":"m","packet_type":"status",)"
            R"("status":"ok","received_at":5.0,"timestamps":[5.0],)"
            R"("data":{"temperature":[31.25],"battery_%":[80.0],"memory_used_kbytes":[1.5]}})");

  DataPacketBuilder start_time(PacketType::StartTime, 5.0);
  // Named channels sort by their text, so the expected order is day, hour, minute, month, second,
  // start_time, year, not the order they were added in.
  for (const char* name : {"year", "month", "day", "hour", "minute", "second", "start_time"}) {
    start_time.add_single_value(BioChannel::other(name), 1);
  }
  const std::string json = to_json(std::move(start_time).build("", "", ""));
  EXPECT_NE(json.find(R"("data":{"day":[1.0],"hour":[1.0],"minute":[1.0],"month":[1.0],)"
                      R"("second":[1.0],"start_time":[1.0],"year":[1.0]})"),
            std::string::npos)
      << json;
}

TEST(DataPacketBuilder, SingleValuesShareOneArrivalTimestamp) {
  platform::log::Capture capture;
  DataPacketBuilder builder(PacketType::Status, 42.5);
  // Each call stores a one-element list. The log message prints the value as given, so 36.6 keeps
  // its fraction and 7 has none.
  builder.add_single_value(BioChannel::Temperature, 36.6).add_single_value(BioChannel::Battery, 7);
  // The first single value sets timestamps to the arrival time 42.5. The second value finds
  // timestamps already set and leaves them at one entry.
  EXPECT_EQ(builder.timestamps, std::vector<double>{42.5});
  ASSERT_EQ(builder.channels.size(), 2u);
  // builder.channels keeps insertion order as a list of pairs; only the built packet orders
  // channels by key.
  EXPECT_EQ(builder.channels[1].second, std::vector<double>{7.0});
  EXPECT_EQ(capture.messages(kTarget),
            (std::vector<std::string>{"Adding single value: 36.6 to channel: temperature",
                                      "Adding single value: 7 to channel: battery"}));
}

TEST(DataPacketBuilder, SingleValueKeepsExistingTimestamps) {
  DataPacketBuilder builder(PacketType::Memory, 9.0);
  builder.timestamps = {1.0, 2.0};
  // Timestamps that are already present are left alone, so a single value does not add the arrival
  // time here.
  builder.add_single_value(BioChannel::other("bad_page_index"), 5);
  EXPECT_EQ(builder.timestamps, (std::vector<double>{1.0, 2.0}));
}

TEST(DataPacketBuilder, EventReplacesTimestampsAndCarriesTheRawCode) {
  DataPacketBuilder builder(PacketType::Event, 100.0);
  builder.timestamps = {1.0, 2.0, 3.0};
  // with_event replaces all three timestamps with the one event time and stores the raw code 7 as
  // 7.0 in the Event channel. received_at stays at the builder's arrival time, 100.0.
  const DataPacket packet = std::move(builder).with_event(7, 12.345).build("", "", "");
  EXPECT_EQ(packet.timestamps, std::vector<double>{12.345});
  EXPECT_EQ(packet.data.at(BioChannel::Event), std::vector<double>{7.0});
  EXPECT_EQ(packet.received_at, 100.0);
}

TEST(DataPacketBuilder, ALaterListForTheSameChannelReplacesTheEarlier) {
  platform::log::Capture capture;
  // Adding the same channel twice leaves one map entry holding the later list, but both additions
  // are logged with their lengths.
  const DataPacket packet = DataPacketBuilder(PacketType::Ecg, 1.0)
                                .add_channel(BioChannel::Ecg, {1.0, 2.0, 3.0})
                                .add_channel(BioChannel::Ecg, {4.0})
                                .build("", "", "");
  ASSERT_EQ(packet.data.size(), 1u);
  EXPECT_EQ(packet.data.at(BioChannel::Ecg), std::vector<double>{4.0});
  EXPECT_EQ(capture.messages(kTarget),
            (std::vector<std::string>{"Building channel: ecg with 3 values",
                                      "Building channel: ecg with 1 values"}));
}

TEST(DataPacket, DiagnosticText) {
  // debug_text writes optionals as Some(...) or None and named kinds as Other("..."). Strings are
  // quoted with escapes, so a newline shows as \n and a quote as \".
  DataPacket packet = DataPacketBuilder(PacketType::other("x"), 1.0, DeviceType::Pellion)
                          .add_channel(BioChannel::AccX, {1.0, kNaN})
                          .add_channel(BioChannel::other("n\"m"), {})
                          .build("id\n", "mac", "");
  packet.sample_rate = 250.0;
  // 1e-5 prints in exponent form here as it does in the JSON.
  packet.timestamps = {0.5, 1e-5};
  EXPECT_EQ(debug_text(packet),
            R"(DataPacket { device: Pellion, id: "id\n", name: "", mac: "mac", )"
            R"(download_progress: None, packet_type: Other("x"), status: Ok, received_at: 1.0, )"
            R"(sample_rate: Some(250.0), timestamps: [0.5, 1e-5], )"
            R"(data: {AccX: [1.0, NaN], Other("n\"m"): []}, samples_lost: 0 })");
  // The second pass flips every optional and empties the collections. It shows that debug_text
  // still writes each field, including the empty ones that to_json would leave out.
  packet.download_progress = 7;
  packet.sample_rate.reset();
  packet.timestamps.clear();
  packet.data.clear();
  packet.samples_lost = 4;
  packet.status = PacketStatus::BadPageIndex;
  EXPECT_EQ(debug_text(packet),
            R"(DataPacket { device: Pellion, id: "id\n", name: "", mac: "mac", )"
            R"(download_progress: Some(7), packet_type: Other("x"), status: BadPageIndex, )"
            R"(received_at: 1.0, sample_rate: None, timestamps: [], data: {}, samples_lost: 4 })");
}

}  // namespace
}  // namespace orvane::device
