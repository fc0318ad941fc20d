/*
 * Checks the text forms, ordering, hashing, JSON output, command words and wire codes of
 * BioChannel and the sensor enums against literal tables. Each test walks a table of cases and
 * compares every conversion for one value. It then probes the edges: wire bytes past the last
 * code, command words that are refused, and sample rates or bandwidths that match no table entry.
 * Two small helpers turn an enum's command-word list into plain strings and render one value on
 * its own through the platform JSON writer, so every expectation can be a literal.
 */
#include "device/sensors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>
#include <vector>

namespace orvane::device {
namespace {

// Keeps only the text of each entry of command_words<E>(), in the order that function returns
// them, so a test can compare the whole list, order included, with one literal vector.
template <class E>
std::vector<std::string_view> words_of() {
  std::vector<std::string_view> out;
  for (const auto& w : command_words<E>()) out.push_back(w.text);
  return out;
}

// Serialises one value on its own with a fresh writer and returns the writer's text. A number such
// as 50 therefore comes out bare, and a string value keeps its quotes, which is what the tests
// below compare.
template <class E>
std::string json_of(E value) {
  platform::json::Writer w;
  write_json(w, value);
  return w.take();
}

TEST(BioChannel, FixedChannelTexts) {
  // Debug text is the enumerator name, while display text and JSON key are the short lower-case
  // form. Battery is the one row whose JSON key differs from its display text.
  const struct {
    ChannelKind kind;
    const char* debug;
    const char* display;
    const char* json;
  } cases[] = {
      {ChannelKind::Ecg, "Ecg", "ecg", "ecg"},
      {ChannelKind::Emg, "Emg", "emg", "emg"},
      {ChannelKind::Eda, "Eda", "eda", "eda"},
      {ChannelKind::Imu, "Imu", "imu", "imu"},
      {ChannelKind::AccX, "AccX", "ax", "ax"},
      {ChannelKind::AccY, "AccY", "ay", "ay"},
      {ChannelKind::AccZ, "AccZ", "az", "az"},
      {ChannelKind::QuatW, "QuatW", "qw", "qw"},
      {ChannelKind::QuatX, "QuatX", "qx", "qx"},
      {ChannelKind::QuatY, "QuatY", "qy", "qy"},
      {ChannelKind::QuatZ, "QuatZ", "qz", "qz"},
      {ChannelKind::Ppg, "Ppg", "ppg", "ppg"},
      {ChannelKind::PpgIr, "PpgIr", "ir", "ir"},
      {ChannelKind::PpgR, "PpgR", "r", "r"},
      {ChannelKind::PpgG, "PpgG", "g", "g"},
      {ChannelKind::PpgB, "PpgB", "b", "b"},
      {ChannelKind::Emg0, "Emg0", "emg0", "emg0"},
      {ChannelKind::Emg1, "Emg1", "emg1", "emg1"},
      {ChannelKind::Emg2, "Emg2", "emg2", "emg2"},
      {ChannelKind::Emg3, "Emg3", "emg3", "emg3"},
      {ChannelKind::Emg4, "Emg4", "emg4", "emg4"},
      {ChannelKind::Emg5, "Emg5", "emg5", "emg5"},
      {ChannelKind::Emg6, "Emg6", "emg6", "emg6"},
      {ChannelKind::Emg7, "Emg7", "emg7", "emg7"},
      {ChannelKind::Temperature, "Temperature", "temperature", "temperature"},
      {ChannelKind::Battery, "Battery", "battery", "battery_%"},
      {ChannelKind::Event, "Event", "event", "event"},
  };
  // Ties the table length to kFixedChannelCount, so a ChannelKind added without a row here fails
  // the test instead of going unchecked.
  ASSERT_EQ(std::size(cases), kFixedChannelCount);
  for (const auto& c : cases) {
    const BioChannel channel(c.kind);
    EXPECT_EQ(debug_text(channel), c.debug);
    EXPECT_EQ(display_text(channel), c.display);
    EXPECT_EQ(json_key(channel), c.json);
    // Formatting through fmt must give the display text, not the debug text.
    EXPECT_EQ(fmt::format("{}", channel), c.display);
  }
  // emg_channel(i) for i from 0 to 7 must land on the numbered kinds Emg0 to Emg7, checked through
  // their display text.
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_EQ(display_text(emg_channel(i)), fmt::format("emg{}", i));
}

TEST(BioChannel, NamedChannelIsItsOwnName) {
  // A named channel uses its name unchanged as both JSON key and display text.
  const BioChannel named = BioChannel::other("memory_used_kbytes");
  EXPECT_EQ(json_key(named), "memory_used_kbytes");
  EXPECT_EQ(display_text(named), "memory_used_kbytes");
  EXPECT_EQ(debug_text(named), "Other(\"memory_used_kbytes\")");
  EXPECT_EQ(debug_text(BioChannel::other("q\"\\")), R"(Other("q\"\\"))");
}

// The map's order shows the ordering rule: fixed kinds compare by ChannelKind position, every
// fixed kind sorts before any named channel, and named channels compare byte by byte.
TEST(BioChannel, FixedChannelsByPositionThenNamesByBytes) {
  std::map<BioChannel, int> map;
  for (const char* name : {"year", "month", "day", "hour", "minute", "second", "start_time"}) {
    map.emplace(BioChannel::other(name), 0);
  }
  map.emplace(BioChannel::other("Zed"), 0);                // upper case sorts before lower case
  map.emplace(BioChannel::other("\xC3\xA9t\xC3\xA9"), 0);  // non-ASCII after ASCII
  map.emplace(BioChannel::Event, 0);
  map.emplace(BioChannel::Battery, 0);
  map.emplace(BioChannel::Ecg, 0);
  map.emplace(BioChannel::Temperature, 0);
  std::vector<std::string> order;
  for (const auto& [channel, _] : map) order.push_back(debug_text(channel));
  EXPECT_EQ(order,
            (std::vector<std::string>{
                "Ecg", "Temperature", "Battery", "Event", "Other(\"Zed\")", "Other(\"day\")",
                "Other(\"hour\")", "Other(\"minute\")", "Other(\"month\")", "Other(\"second\")",
                "Other(\"start_time\")", "Other(\"year\")", "Other(\"\xC3\xA9t\xC3\xA9\")"}));
  // Checks each adjacent pair of fixed kinds by casting an index to ChannelKind, so the order must
  // rise strictly with declaration order. This relies on the kinds being numbered 0 to
  // kFixedChannelCount - 1.
  for (std::size_t i = 0; i + 1 < kFixedChannelCount; ++i) {
    EXPECT_LT(BioChannel(static_cast<ChannelKind>(i)), BioChannel(static_cast<ChannelKind>(i + 1)));
  }
  // Even the empty name sorts after Event, the last fixed kind.
  EXPECT_LT(BioChannel(BioChannel::Event), BioChannel::other(""));
}

TEST(BioChannel, NamedBatteryIsNotTheBatteryChannel) {
  const BioChannel named = BioChannel::other("battery");
  // A channel named battery has the same display text as Battery but is a different key for
  // equality and hashing. Of the five inserts, the two repeated ones collapse, which leaves 3.
  EXPECT_NE(named, BioChannel(BioChannel::Battery));
  EXPECT_EQ(display_text(named), display_text(BioChannel(BioChannel::Battery)));
  std::unordered_set<BioChannel> set{named, BioChannel::Battery, BioChannel::other("battery"),
                                     BioChannel::Ecg, BioChannel::Ecg};
  EXPECT_EQ(set.size(), 3u);
  // A bare BioChannel::Ecg converts to a BioChannel for the comparison, as it does in the map and
  // set inserts above.
  EXPECT_TRUE(BioChannel(BioChannel::Ecg) == BioChannel::Ecg);
}

// Off is written to JSON as the number 0, but its command word is off, and 0 is refused as a
// command word, so JSON output cannot be read back as a word for Off. Wire values follow
// declaration order, which makes On60 equal to 2.
TEST(MainsNotch, JsonNumberAndWordDiffer) {
  const struct {
    MainsNotch notch;
    const char* debug;
    const char* json;
    const char* word;
  } cases[] = {{MainsNotch::Off, "Off", "0", "off"},
               {MainsNotch::On50, "On50", "50", "50"},
               {MainsNotch::On60, "On60", "60", "60"}};
  for (const auto& c : cases) {
    EXPECT_EQ(debug_text(c.notch), c.debug);
    EXPECT_EQ(json_of(c.notch), c.json);
    EXPECT_EQ(command_word(c.notch), c.word);
    EXPECT_EQ(parse_command_word<MainsNotch>(c.word), c.notch);
  }
  EXPECT_EQ(parse_command_word<MainsNotch>("0"), std::nullopt);
  EXPECT_EQ(words_of<MainsNotch>(), (std::vector<std::string_view>{"off", "50", "60"}));
  EXPECT_EQ(wire_value(MainsNotch::On60), 2);
}

// Wire values count up from 0 with the largest range first, while command_words lists the ranges
// smallest first.
TEST(GyroRange, DeclaredLargestFirstListedAscending) {
  const struct {
    GyroRange range;
    int wire;
    const char* debug;
    const char* json;
  } cases[] = {
      {GyroRange::DPS2000, 0, "DPS2000", "2000"}, {GyroRange::DPS1000, 1, "DPS1000", "1000"},
      {GyroRange::DPS500, 2, "DPS500", "500"},    {GyroRange::DPS250, 3, "DPS250", "250"},
      {GyroRange::DPS125, 4, "DPS125", "125"},    {GyroRange::DPS63, 5, "DPS63", "63"},
      {GyroRange::DPS31, 6, "DPS31", "31"},       {GyroRange::DPS16, 7, "DPS16", "16"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wire_value(c.range), c.wire);
    EXPECT_EQ(debug_text(c.range), c.debug);
    EXPECT_EQ(json_of(c.range), c.json);
    // For this enum the command word is the same text as the JSON number.
    EXPECT_EQ(command_word(c.range), c.json);
    EXPECT_EQ(parse_command_word<GyroRange>(c.json), c.range);
    EXPECT_EQ(gyro_range_from_wire(static_cast<std::uint8_t>(c.wire)), c.range);
  }
  EXPECT_EQ(words_of<GyroRange>(),
            (std::vector<std::string_view>{"16", "31", "63", "125", "250", "500", "1000", "2000"}));
  // Wire byte 8, one past the last code, decodes as the smallest range, DPS16. 32 is not a listed
  // range, so it is refused.
  EXPECT_EQ(gyro_range_from_wire(8), GyroRange::DPS16);
  EXPECT_EQ(parse_command_word<GyroRange>("32"), std::nullopt);
}

// Laid out like GyroRange, with four entries.
TEST(AccelRange, DeclaredLargestFirstListedAscending) {
  const struct {
    AccelRange range;
    int wire;
    const char* debug;
    const char* json;
  } cases[] = {{AccelRange::G16, 0, "G16", "16"},
               {AccelRange::G8, 1, "G8", "8"},
               {AccelRange::G4, 2, "G4", "4"},
               {AccelRange::G2, 3, "G2", "2"}};
  for (const auto& c : cases) {
    EXPECT_EQ(wire_value(c.range), c.wire);
    EXPECT_EQ(debug_text(c.range), c.debug);
    EXPECT_EQ(json_of(c.range), c.json);
    EXPECT_EQ(parse_command_word<AccelRange>(c.json), c.range);
    EXPECT_EQ(accel_range_from_wire(static_cast<std::uint8_t>(c.wire)), c.range);
  }
  EXPECT_EQ(words_of<AccelRange>(), (std::vector<std::string_view>{"2", "4", "8", "16"}));
  // Wire byte 200, far past the last code, still decodes as G2, the last entry.
  EXPECT_EQ(accel_range_from_wire(200), AccelRange::G2);
  EXPECT_EQ(parse_command_word<AccelRange>("3"), std::nullopt);
}

TEST(PpgSensitivity, TextsAndWire) {
  const struct {
    PpgSensitivity s;
    const char* debug;
    const char* word;
  } cases[] = {{PpgSensitivity::Low, "Low", "low"},
               {PpgSensitivity::Medium, "Medium", "medium"},
               {PpgSensitivity::High, "High", "high"},
               {PpgSensitivity::Max, "Max", "max"}};
  // Counts 0, 1, 2, 3 alongside the table, so the rows must stay in wire order.
  std::uint8_t wire = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(debug_text(c.s), c.debug);
    // Unlike the range enums, the JSON form is the quoted lower-case word.
    EXPECT_EQ(json_of(c.s), fmt::format("\"{}\"", c.word));
    EXPECT_EQ(parse_command_word<PpgSensitivity>(c.word), c.s);
    EXPECT_EQ(wire_value(c.s), wire);
    EXPECT_EQ(ppg_sensitivity_from_wire(wire), c.s);
    ++wire;
  }
  // Wire byte 4, one past Max, decodes as Max.
  EXPECT_EQ(ppg_sensitivity_from_wire(4), PpgSensitivity::Max);
  // Command words must match case exactly: max is accepted and Max is refused.
  EXPECT_EQ(parse_command_word<PpgSensitivity>("Max"), std::nullopt);
}

TEST(ImuChip, NamesAndInformationCode) {
  EXPECT_EQ(debug_text(ImuChip::ICM42688), "ICM42688");
  EXPECT_EQ(json_of(ImuChip::ICM45686), "\"ICM45686\"");
  // Only 233 gives ICM45686 here; both 0 and the neighbouring 232 give ICM42688.
  EXPECT_EQ(imu_chip_from_code(233), ImuChip::ICM45686);
  EXPECT_EQ(imu_chip_from_code(0), ImuChip::ICM42688);
  EXPECT_EQ(imu_chip_from_code(232), ImuChip::ICM42688);
}

TEST(ImuCodes, OutputDataRateCodes) {
  // The two chips have tables of different lengths and give different codes for the same rate, for
  // example 100 Hz is code 8 on ICM42688 and 7 on ICM45686.
  EXPECT_EQ(imu_odr_table(ImuChip::ICM42688).size(), 17u);
  EXPECT_EQ(imu_odr_table(ImuChip::ICM45686).size(), 11u);
  const struct {
    ImuChip chip;
    double fs;
    int code;
  } cases[] = {
      {ImuChip::ICM42688, 25, 10},
      {ImuChip::ICM42688, 50, 9},
      {ImuChip::ICM42688, 100, 8},
      {ImuChip::ICM42688, 200, 7},
      {ImuChip::ICM42688, 500, 16},
      {ImuChip::ICM42688, 12.5, 11},
      {ImuChip::ICM42688, 150, 4},
      {ImuChip::ICM42688, -1, 0},
      {ImuChip::ICM45686, 25, 9},
      {ImuChip::ICM45686, 50, 8},
      {ImuChip::ICM45686, 100, 7},
      {ImuChip::ICM45686, 200, 6},
      {ImuChip::ICM45686, 500, 4},
      {ImuChip::ICM45686, 6400, 1},
      {ImuChip::ICM42688, 100.00000000000003, 4},  // beyond epsilon: no match
      {ImuChip::ICM42688, std::numeric_limits<double>::quiet_NaN(), 4},
  };
  for (const auto& c : cases) {
    // The streamed chip and rate label a failing row.
    EXPECT_EQ(imu_fs_code(c.chip, c.fs), c.code) << debug_text(c.chip) << " " << c.fs;
  }
  EXPECT_EQ(imu_fs_from_code(ImuChip::ICM42688, 8), 100.0);
  // Code 13 lies inside ICM42688's 17-entry table and reads back as -1.0, matching the -1 that
  // gives code 0 above. Codes past the end of either table, 20 on ICM42688 and 11 on ICM45686,
  // read back as 100.0.
  EXPECT_EQ(imu_fs_from_code(ImuChip::ICM42688, 13), -1.0);
  EXPECT_EQ(imu_fs_from_code(ImuChip::ICM42688, 20), 100.0);
  EXPECT_EQ(imu_fs_from_code(ImuChip::ICM45686, 10), 12.5);
  EXPECT_EQ(imu_fs_from_code(ImuChip::ICM45686, 11), 100.0);
}

// On ICM42688, 170 gives 4 and 42.5 gives 2, and bandwidths up to 1107 are accepted, 1107 giving
// 23. 1108, negative values and NaN give 0, and 0 Hz gives 1. On ICM45686, 170 gives 1 and 40
// gives 3, while 0 and 0.1 both give 255, and a negative bandwidth or a NaN sampling rate gives 0.
TEST(ImuCodes, BandwidthCodes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    ImuChip chip;
    double fs;
    double bw;
    int code;
  } cases[] = {
      {ImuChip::ICM42688, 100, 170, 4},  {ImuChip::ICM42688, 100, 42.5, 2},
      {ImuChip::ICM42688, 100, 0, 1},    {ImuChip::ICM42688, 100, -1, 0},
      {ImuChip::ICM42688, 100, -5, 0},   {ImuChip::ICM42688, 100, 1107, 23},
      {ImuChip::ICM42688, 100, 1108, 0}, {ImuChip::ICM42688, 100, nan, 0},
      {ImuChip::ICM45686, 100, 40, 3},  // 2.5 rounds away from zero
      {ImuChip::ICM45686, 100, 170, 1},  {ImuChip::ICM45686, 100, 0.1, 255},
      {ImuChip::ICM45686, 100, 0, 255},  {ImuChip::ICM45686, 100, -4, 0},
      {ImuChip::ICM45686, nan, 4, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(imu_bandwidth_code(c.chip, c.fs, c.bw), c.code)
        << debug_text(c.chip) << " " << c.fs << "/" << c.bw;
  }
}

}  // namespace
}  // namespace orvane::device
