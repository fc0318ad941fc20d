/*
 * Checks the text, JSON and wire forms of the device enums. DeviceType is found from a device-name
 * prefix or from an information code, and PacketType maps one wire byte to a kind and back. The
 * remaining enums supply diagnostic text, JSON words, command words and wire values. Each table
 * row keeps all the forms of one enumerator together.
 */
#include "device/types.hpp"

#include <gtest/gtest.h>

namespace orvane::device {
namespace {

// The three text forms, the JSON writer (which adds quotes) and fmt formatting all agree on the
// capitalised name, Invalid included.
TEST(DeviceType, AllTextFormsAreTheCapitalisedName) {
  const struct {
    DeviceType type;
    const char* text;
  } cases[] = {{DeviceType::Pellion, "Pellion"},
               {DeviceType::Lumora, "Lumora"},
               {DeviceType::Invalid, "Invalid"}};
  for (const auto& c : cases) {
    EXPECT_EQ(debug_text(c.type), c.text);
    EXPECT_EQ(display_text(c.type), c.text);
    EXPECT_EQ(json_text(c.type), c.text);
    platform::json::Writer w;
    write_json(w, c.type);
    EXPECT_EQ(w.str(), std::string("\"") + c.text + "\"");
    EXPECT_EQ(fmt::format("{}", c.type), c.text);
  }
}

// The name is lower-cased and then must start with a known prefix. "pe" and "lu" alone are too
// short, "pe-1" fails on the separator, and any text after a matching prefix is ignored.
TEST(DeviceType, FromNameIsAPrefixTestOnTheLowerCasedName) {
  const struct {
    const char* name;
    DeviceType type;
  } cases[] = {
      {"PE_1234", DeviceType::Pellion},
      {"pe_", DeviceType::Pellion},
      {"Pellion strap", DeviceType::Pellion},
      {"PELLION", DeviceType::Pellion},
      {"Lumora anything", DeviceType::Lumora},
      {"LU_", DeviceType::Lumora},
      {"lu_", DeviceType::Lumora},
      {"Tarsina-7", DeviceType::Lumora},
      {"lu", DeviceType::Invalid},  // too short
      {"", DeviceType::Invalid},
      {"pe", DeviceType::Invalid},
      {"xlumora", DeviceType::Invalid},  // only a prefix counts
      {"pellio", DeviceType::Invalid},
      {"pe-1", DeviceType::Invalid},
      {"PE_\xC3\x84\xC3\x96", DeviceType::Pellion},  // PE_ÄÖ
      {"\xCE\xA1\xCE\x95_x", DeviceType::Invalid},   // Greek capitals rho, epsilon
      {"PELL\xC4\xB0ON", DeviceType::Invalid},       // dotted capital I folds to i + dot
      {"\xD0\x9B\xD0\xA3_", DeviceType::Invalid},    // Cyrillic capitals
  };
  // Streaming c.name labels the row that fails.
  for (const auto& c : cases) EXPECT_EQ(device_type_from(c.name), c.type) << c.name;
}

// Only codes 1 and 2 name a model; their neighbours 0 and 3 give Invalid.
TEST(DeviceType, FromInformationRecordCode) {
  EXPECT_EQ(device_type_from_code(1), DeviceType::Pellion);
  EXPECT_EQ(device_type_from_code(2), DeviceType::Lumora);
  EXPECT_EQ(device_type_from_code(0), DeviceType::Invalid);
  EXPECT_EQ(device_type_from_code(3), DeviceType::Invalid);
}

// Display text is lower snake case only for the sensor kinds; the control kinds display as
// "other". LowLatencyExt shares the JSON word "low_latency" with LowLatency, so JSON text does not
// map back to one kind.
TEST(PacketType, EveryKindHasItsCodeAndTexts) {
  const struct {
    PacketKind kind;
    int wire;
    const char* debug;
    const char* display;
    const char* json;
  } cases[] = {
      {PacketKind::Ecg, 0x00, "Ecg", "ecg", "ecg"},
      {PacketKind::Emg, 0x01, "Emg", "emg", "emg"},
      {PacketKind::Eda, 0x02, "Eda", "eda", "eda"},
      {PacketKind::Imu, 0x03, "Imu", "imu", "imu"},
      {PacketKind::Ppg, 0x04, "Ppg", "ppg", "ppg"},
      {PacketKind::EmgArmband, 0x05, "EmgArmband", "emg_armband", "emg_armband"},
      {PacketKind::LowLatency, 0x06, "LowLatency", "low_latency", "low_latency"},
      {PacketKind::LowLatencyExt, 0x07, "LowLatencyExt", "low_latency_ext", "low_latency"},
      {PacketKind::Temperature, 0x08, "Temperature", "temperature", "temperature"},
      {PacketKind::Memory, 0xAA, "Memory", "other", "memory"},
      {PacketKind::Status, 0xEE, "Status", "other", "status"},
      {PacketKind::StartTime, 0xBB, "StartTime", "other", "start_time"},
      {PacketKind::StartPacket, 0xDD, "StartPacket", "other", "start_packet"},
      {PacketKind::DeviceInfo, 0xA0, "DeviceInfo", "other", "device_info"},
      {PacketKind::Event, 0x09, "Event", "other", "event"},
      {PacketKind::Invalid, 0xFF, "Invalid", "other", "invalid"},
  };
  for (const auto& c : cases) {
    const PacketType type(c.kind);
    EXPECT_EQ(type.wire_code(), c.wire) << c.debug;
    EXPECT_EQ(debug_text(type), c.debug);
    EXPECT_EQ(display_text(type), c.display) << c.debug;
    EXPECT_EQ(json_text(type), c.json) << c.debug;
    EXPECT_EQ(fmt::format("{}", type), c.display);
    // from_wire must invert wire_code for every kind except Invalid, which is left out of this
    // check.
    if (c.kind != PacketKind::Invalid) {
      EXPECT_EQ(PacketType::from_wire(static_cast<std::uint8_t>(c.wire)), type) << c.debug;
    }
  }
}

TEST(PacketType, UnknownFirstBytesDecodeToInvalid) {
  // Sweeps all 256 byte values: any byte that decodes to a real kind must get that same byte back
  // from wire_code.
  for (int code = 0; code < 256; ++code) {
    const PacketType type = PacketType::from_wire(static_cast<std::uint8_t>(code));
    if (type != PacketType::Invalid) {
      EXPECT_EQ(type.wire_code(), code);
    }
  }
  EXPECT_EQ(PacketType::from_wire(0x42), PacketType::Invalid);
  // 0x0A lies just past Event's 0x09, showing that the codes form a closed list rather than a
  // range.
  EXPECT_EQ(PacketType::from_wire(0x0A), PacketType::Invalid);
  EXPECT_EQ(PacketType::from_wire(0xFF), PacketType::Invalid);
}

// An Other type carries free text. JSON uses the text itself, display collapses to "other", debug
// shows it quoted with quotes, backslashes and newlines escaped, and its wire code is 0xFF.
TEST(PacketType, OtherCarriesItsText) {
  const PacketType other = PacketType::other("abc");
  EXPECT_EQ(json_text(other), "abc");
  EXPECT_EQ(display_text(other), "other");
  EXPECT_EQ(debug_text(other), "Other(\"abc\")");
  EXPECT_EQ(debug_text(PacketType::other("a\"b\\c\n")), R"(Other("a\"b\\c\n"))");
  EXPECT_EQ(other.wire_code(), 0xFF);
  platform::json::Writer w;
  write_json(w, PacketType::other("x\"y"));
  EXPECT_EQ(w.str(), R"("x\"y")");
}

TEST(PacketStatus, DiagnosticAndJsonTexts) {
  const struct {
    PacketStatus status;
    const char* debug;
    const char* json;
  } cases[] = {
      {PacketStatus::Ok, "Ok", "ok"},
      {PacketStatus::Recording, "Recording", "recording"},
      {PacketStatus::MemoryDownloadCompleted, "MemoryDownloadCompleted",
       "memory_download_completed"},
      {PacketStatus::MemoryErased, "MemoryErased", "memory_erased"},
      {PacketStatus::BadPageIndex, "BadPageIndex", "bad_page_index"},
      {PacketStatus::BadPacketLength, "BadPacketLength", "bad_packet_length"},
      {PacketStatus::InvalidDatetime, "InvalidDatetime", "invalid_datetime"},
      {PacketStatus::Invalid, "Invalid", "invalid"},
  };
  // Only debug and JSON texts are checked for PacketStatus; the JSON words are the snake-case
  // forms of the names.
  for (const auto& c : cases) {
    EXPECT_EQ(debug_text(c.status), c.debug);
    EXPECT_EQ(json_text(c.status), c.json);
  }
}

TEST(EventType, FromCodeAndDiagnosticText) {
  // Codes above 2 fall back to None, the same as code 0.
  EXPECT_EQ(debug_text(event_type_from_code(0)), "None");
  EXPECT_EQ(debug_text(event_type_from_code(1)), "ButtonPress");
  EXPECT_EQ(debug_text(event_type_from_code(2)), "Software");
  EXPECT_EQ(debug_text(event_type_from_code(3)), "None");
  EXPECT_EQ(debug_text(event_type_from_code(255)), "None");
}

// The wire value is the enumerator's position times four: 0, 4, 8. parse_command_word is exact and
// case-sensitive, so "High" and "hi" give nullopt.
TEST(BlePower, WireValueIsPositionTimesFour) {
  const struct {
    BlePower power;
    int wire;
    const char* debug;
    const char* word;
  } cases[] = {{BlePower::Low, 0, "Low", "low"},
               {BlePower::Medium, 4, "Medium", "medium"},
               {BlePower::High, 8, "High", "high"}};
  for (const auto& c : cases) {
    EXPECT_EQ(wire_value(c.power), c.wire);
    EXPECT_EQ(debug_text(c.power), c.debug);
    EXPECT_EQ(json_text(c.power), c.word);
    EXPECT_EQ(command_word(c.power), c.word);
    EXPECT_EQ(parse_command_word<BlePower>(c.word), c.power);
  }
  EXPECT_EQ(parse_command_word<BlePower>("High"), std::nullopt);
  EXPECT_EQ(parse_command_word<BlePower>("hi"), std::nullopt);
}

TEST(MemoryMode, WireValueIsPosition) {
  const struct {
    MemoryMode mode;
    int wire;
    const char* debug;
    const char* word;
  } cases[] = {{MemoryMode::Streaming, 0, "Streaming", "streaming"},
               {MemoryMode::Device, 1, "Device", "device"},
               {MemoryMode::Both, 2, "Both", "both"}};
  for (const auto& c : cases) {
    EXPECT_EQ(wire_value(c.mode), c.wire);
    EXPECT_EQ(debug_text(c.mode), c.debug);
    EXPECT_EQ(json_text(c.mode), c.word);
    EXPECT_EQ(parse_command_word<MemoryMode>(c.word), c.mode);
  }
  std::vector<std::string_view> words;
  // command_words lists the words in enumerator order, which is also the order of their wire
  // values 0, 1 and 2.
  for (const auto& w : command_words<MemoryMode>()) words.push_back(w.text);
  EXPECT_EQ(words, (std::vector<std::string_view>{"streaming", "device", "both"}));
}

}  // namespace
}  // namespace orvane::device
