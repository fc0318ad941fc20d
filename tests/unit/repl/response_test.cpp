/*
 * Tests that to_json and write_json render every UserResponse shape as exact JSON text. A table of
 * cases pairs each response with its compact text, and one helper builds the replies that carry
 * only a device summary. The pretty test checks two nested replies line by line, and a coverage
 * test checks that the table reaches every alternative of the variant except None. None is
 * rejected whether alone or nested, and a failed write must leave the Writer's text as it was, so
 * it can go on writing.
 */
#include "repl/response.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "repl/commands.hpp"
#include "support/expected.hpp"
#include "support/model_json.hpp"

namespace orvane::repl {
namespace {

using buffering::AcquisitionInfo;
using buffering::ExportFormat;
using buffering::SensorData;
using buffering::SensorInfo;
using device::DeviceType;
using device::HardwareDevice;
using platform::json::Layout;
using R = UserResponse;

// NaN and the infinities show that non-finite samples are written as null.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// kPellion is named and connected, while kLumora has an empty name and is not connected, so empty
// strings and false are exercised too.
const DeviceInfo kPellion{"C4:7F:0E:11:22:33", "PE_tester", DeviceType::Pellion, true};
const DeviceInfo kLumora{"D0:0B:1E:00:00:07", "", DeviceType::Lumora, false};

// The summary members of kPellion.
constexpr const char* kPellionCompact =
    R"("id":"C4:7F:0E:11:22:33","name":"PE_tester","device":"Pellion","connected":true)";
// A fresh Pellion model.
const std::string kModelCompact = test_support::model_json({});
HardwareDevice pellion_model() { return HardwareDevice(DeviceType::Pellion); }

AcquisitionInfo recording() {
  // The imu count is the largest 64-bit unsigned value and must be written in full digits, and
  // total_samples is written as stored, not as the sum of the sensor counts.
  return {.id = 3,
          .device = "C4:7F:0E:11:22:33",
          .start_time = "2024-05-01 10:00:00",
          .completed = true,
          .sensors = {{"ecg", 1000}, {"imu", 18446744073709551615u}},
          .total_samples = 1001};
}

// A recording that holds nothing yet.
AcquisitionInfo empty_recording(std::uint32_t id, std::string device, std::string start_time) {
  // The fields left unset come out as completed false, no sensors and total_samples 0.
  AcquisitionInfo info;
  info.id = id;
  info.device = std::move(device);
  info.start_time = std::move(start_time);
  return info;
}

// Replies nested several levels deep: objects in arrays in objects, and empty ones.
UserResponse buffer_pull_of_three_sensors() {
  return {
      R::BufferPull{{SensorData{"ecg", {0.0, 0.002, 0.004}, {{"ecg", {1.5e-7, kNaN, -0.25}}}},
                     SensorData{"imu", {1e16}, {{"qw", {1.0}}, {"ax", {kInf}}, {"az", {-kInf}}}},
                     SensorData{"event", {}, {}}}}};
}
UserResponse multi_with_a_multi_inside() {
  return {R::Multi{{{R::Led{kPellion}},
                    {R::Error{"Write failed", kLumora}},
                    {R::Multi{{{R::BufferClear{"done"}}}}}}}};
}

// what labels the case in SCOPED_TRACE, and compact is the exact text expected from the compact
// layout.
struct Case {
  const char* what;
  UserResponse response;
  std::string compact;
};

// A reply that holds nothing but the device summary.
Case summary_only(const char* tag, UserResponse response) {
  // Doubled braces are fmt escapes; for the tag "led" this yields {"led":{ followed by the Pellion
  // members and }}.
  return {tag, std::move(response), fmt::format(R"({{"{}":{{{}}}}})", tag, kPellionCompact)};
}

std::vector<Case> cases() {
  std::vector<Case> all;
  all.push_back(summary_only("select", {R::Select{kPellion}}));
  all.push_back(summary_only("connect", {R::Connect{kPellion}}));
  all.push_back(summary_only("disconnect", {R::Disconnect{kPellion}}));
  all.push_back(summary_only("rename", {R::Rename{kPellion}}));
  all.push_back(summary_only("start", {R::Start{kPellion}}));
  all.push_back(summary_only("stop", {R::Stop{kPellion}}));
  all.push_back(summary_only("event", {R::Event{kPellion}}));
  all.push_back(summary_only("led", {R::Led{kPellion}}));
  all.push_back(summary_only("motor", {R::Motor{kPellion}}));
  all.push_back(summary_only("status_update", {R::StatusUpdate{kPellion}}));
  all.push_back(summary_only("erase_memory", {R::EraseMemory{kPellion}}));
  all.push_back(summary_only("power_off", {R::PowerOff{kPellion}}));
  // A Dfu with neither status nor percentage writes only the summary, so it fits this group.
  all.push_back(summary_only("dfu", {R::Dfu{kPellion, std::nullopt, std::nullopt}}));

  all.push_back({"a Lumora that is not connected, without a name",
                 {R::Select{kLumora}},
                 R"({"select":{"id":"D0:0B:1E:00:00:07","name":"","device":"Lumora",)"
                 R"("connected":false}})"});
  // DeviceType::Invalid is still written by its name.
  all.push_back({"a device of no known model",
                 {R::Connect{{"AA:BB", "Widget", DeviceType::Invalid, true}}},
                 R"({"connect":{"id":"AA:BB","name":"Widget","device":"Invalid",)"
                 R"("connected":true}})"});

  // A discovered device writes name before id, and the service_data member is left out when it is
  // nullopt.
  all.push_back(
      {"list of discovered devices, one with service data",
       {R::List{{transport::DeviceDescriptor{"PE_tester", "C4:7F:0E:11:22:33", std::nullopt},
                 transport::DeviceDescriptor{"LU_0007", "D0:0B:1E:00:00:07",
                                             transport::ServiceData{"Lumora"}}}}},
       R"({"list":{"devices":[{"name":"PE_tester","id":"C4:7F:0E:11:22:33"},)"
       R"({"name":"LU_0007","id":"D0:0B:1E:00:00:07",)"
       R"("service_data":{"generic_name":"Lumora"}}]}})"});
  // Serial ports are written as bare strings, not as objects.
  all.push_back({"list of serial ports",
                 {R::List{{ListedSerialPort{"/dev/ttyACM0"}, ListedSerialPort{"/dev/ttyUSB1"}}}},
                 R"({"list":{"devices":["/dev/ttyACM0","/dev/ttyUSB1"]}})"});
  // Sessions write id before name, the reverse of discovered devices.
  all.push_back({"list of sessions, one without a registered name",
                 {R::List{{ListedSession{"C4:7F:0E:11:22:33", "PE_tester"},
                           ListedSession{"D0:0B:1E:00:00:07", ""}}}},
                 R"({"list":{"devices":[{"id":"C4:7F:0E:11:22:33","name":"PE_tester"},)"
                 R"({"id":"D0:0B:1E:00:00:07","name":""}]}})"});
  all.push_back({"empty list", {R::List{}}, R"({"list":{"devices":[]}})"});

  // Only fs and mains_notch are set, so the other ecg options come out as null; On50 is written as
  // the number 50, and fs keeps its decimal point as 500.0.
  ConfigCommand::Ecg ecg;
  ecg.fs = 500.0;
  ecg.mains_notch = device::MainsNotch::On50;
  all.push_back({"configure with the applied configuration",
                 {R::Configure{kPellion, {ecg}}},
                 fmt::format(R"({{"configure":{{{},"config":{{"ecg":{{"fs":500.0,)"
                             R"("dc_notch":null,"mains_notch":50,"bandpass":null,)"
                             R"("bandpass_low":null,"bandpass_high":null}}}}}}}})",
                             kPellionCompact)});
  // DeviceCommand::SoftwareEvent is written by its snake-case name.
  all.push_back(
      {"command by its JSON name",
       {R::Command{kPellion, device::DeviceCommand::SoftwareEvent}},
       fmt::format(R"({{"command":{{{},"command":"software_event"}}}})", kPellionCompact)});
  // The summary's "device" member holds the model name, and a second "device" member then holds
  // the model itself, so the key appears twice.
  all.push_back({"info: the model's name, then the model, both as \"device\"",
                 {R::Info{kPellion, pellion_model()}},
                 fmt::format(R"({{"info":{{{},"device":{}}}}})", kPellionCompact, kModelCompact)});
  all.push_back({"download_memory",
                 {R::DownloadMemory{kPellion, "Memory download completed: 12 kB"}},
                 fmt::format(R"({{"download_memory":{{{},"message":"Memory download completed: )"
                             R"(12 kB"}}}})",
                             kPellionCompact)});
  all.push_back(
      {"dfu with status and percentage",
       {R::Dfu{kPellion, "Completed", 100}},
       fmt::format(R"({{"dfu":{{{},"status":"Completed","percentage":100}}}})", kPellionCompact)});
  // Without a status the status member is omitted, and the percentage is written as given.
  all.push_back({"dfu with a percentage only",
                 {R::Dfu{kPellion, std::nullopt, 255}},
                 fmt::format(R"({{"dfu":{{{},"percentage":255}}}})", kPellionCompact)});

  // 1e16 is written as 1e+16, and 1.5e-7 keeps its exponent form.
  all.push_back(
      {"buffer_pull: lost and infinite samples as null, channels by name",
       buffer_pull_of_three_sensors(),
       R"({"buffer_pull":{"sensors":[)"
       R"({"sensor":"ecg","timestamps":[0.0,0.002,0.004],"values":{"ecg":[1.5e-7,null,-0.25]}},)"
       R"({"sensor":"imu","timestamps":[1e+16],"values":{"ax":[null],"az":[null],"qw":[1.0]}},)"
       R"({"sensor":"event","timestamps":[],"values":{}}]}})"});
  all.push_back({"buffer_pull of nothing", {R::BufferPull{}}, R"({"buffer_pull":{"sensors":[]}})"});

  // The recording's text is shared by the buffer_info and buffer_list cases.
  constexpr const char* kRecordingCompact =
      R"({"id":3,"device":"C4:7F:0E:11:22:33","start_time":"2024-05-01 10:00:00",)"
      R"("completed":true,"sensors":[{"name":"ecg","num_samples":1000},)"
      R"({"name":"imu","num_samples":18446744073709551615}],"total_samples":1001})";
  // A missing stored configuration is written as "device_config":null, whereas an Error without a
  // device drops the member entirely.
  all.push_back({"buffer_info without a stored configuration",
                 {R::BufferInfo{recording(), std::nullopt}},
                 fmt::format(R"({{"buffer_info":{{"acquisition":{},"device_config":null}}}})",
                             kRecordingCompact)});
  all.push_back({"buffer_info with the stored configuration",
                 {R::BufferInfo{empty_recording(0, "x", "t"), pellion_model()}},
                 fmt::format(R"({{"buffer_info":{{"acquisition":{{"id":0,"device":"x",)"
                             R"("start_time":"t","completed":false,"sensors":[],)"
                             R"("total_samples":0}},"device_config":{}}}}})",
                             kModelCompact)});
  all.push_back({"buffer_clear",
                 {R::BufferClear{"Cleared 2 acquisitions"}},
                 R"({"buffer_clear":{"message":"Cleared 2 acquisitions"}})"});
  all.push_back({"buffer_list",
                 {R::BufferList{{recording(), empty_recording(4, "y", "u")}}},
                 fmt::format(R"({{"buffer_list":{{"acquisitions":[{},{{"id":4,"device":"y",)"
                             R"("start_time":"u","completed":false,"sensors":[],)"
                             R"("total_samples":0}}]}}}})",
                             kRecordingCompact)});
  all.push_back(
      {"buffer_list of nothing", {R::BufferList{}}, R"({"buffer_list":{"acquisitions":[]}})"});
  all.push_back({"buffer_export to HDF5",
                 {R::BufferExport{ExportFormat::Hdf5, {"a/rec_3.h5", "a/rec_4.h5"}}},
                 R"({"buffer_export":{"format":"Hdf5","files":["a/rec_3.h5","a/rec_4.h5"]}})"});
  all.push_back({"buffer_export to CSV that wrote nothing",
                 {R::BufferExport{ExportFormat::Csv, {}}},
                 R"({"buffer_export":{"format":"Csv","files":[]}})"});

  // With no device, only the message member is written.
  all.push_back({"error without a device",
                 {R::Error{"No device connected", std::nullopt}},
                 R"({"error":{"message":"No device connected"}})"});
  all.push_back(
      {"error about one device: the summary follows the message",
       {R::Error{"Failed to connect", kPellion}},
       fmt::format(R"({{"error":{{"message":"Failed to connect",{}}}}})", kPellionCompact)});
  // The text a manager sends when the current device has no session: the command's debug
  // text, quotes and all, then the id.
  const UserCommand rename{UserCommand::Rename{"Say \"hi\"", false}};
  // The debug text already holds backslash-escaped quotes, so JSON escaping escapes both the
  // backslashes and the quotes again.
  all.push_back({"error quoting a command's debug text",
                 {R::Error{fmt::format("'{}' command failed: device '{}' not found.",
                                       debug_text(rename), "C4:7F"),
                           std::nullopt}},
                 R"({"error":{"message":"'Rename { name: Some(\"Say \\\"hi\\\"\"), reset: )"
                 R"(false }' command failed: device 'C4:7F' not found."}})"});
  all.push_back({"error with control characters in the text",
                 {R::Error{"Device 'a\nb\t\x01\\' not found", std::nullopt}},
                 R"({"error":{"message":"Device 'a\nb\t\u0001\\' not found"}})"});

  // A Multi with no responses gives an empty array.
  all.push_back({"multi without sessions", {R::Multi{}}, R"({"multi":{"responses":[]}})"});
  // The Error inside a Multi carries Lumora's summary after its message, and the inner Multi nests
  // with its own responses array.
  all.push_back(
      {"multi gathering a reply and an error, and a multi inside", multi_with_a_multi_inside(),
       fmt::format(R"({{"multi":{{"responses":[{{"led":{{{}}}}},)"
                   R"({{"error":{{"message":"Write failed","id":"D0:0B:1E:00:00:07",)"
                   R"("name":"","device":"Lumora","connected":false}}}},)"
                   R"({{"multi":{{"responses":[{{"buffer_clear":{{"message":"done"}}}}]}}}}]}}}})",
                   kPellionCompact)});
  return all;
}

TEST(UserResponseJson, EveryShapeCompact) {
  // SCOPED_TRACE names the failing case, and a failed serialization stops the whole test at that
  // case.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const auto compact = to_json(c.response, Layout::Compact);
    ASSERT_TRUE(compact) << compact.error();
    EXPECT_EQ(*compact, c.compact);
  }
}

// Every reply goes through the same writer; two deeply nested shapes prove its pretty layout.
TEST(UserResponseJson, PrettyIndentsEveryLevelByTwoSpaces) {
  // Each level indents by two more spaces, while empty arrays and objects stay as [] and {} on
  // their own line.
  const struct {
    UserResponse response;
    const char* pretty;
  } cases[] = {{buffer_pull_of_three_sensors(), R"({
  "buffer_pull": {
    "sensors": [
      {
        "sensor": "ecg",
        "timestamps": [
          0.0,
          0.002,
          0.004
        ],
        "values": {
          "ecg": [
            1.5e-7,
            null,
            -0.25
          ]
        }
      },
      {
        "sensor": "imu",
        "timestamps": [
          1e+16
        ],
        "values": {
          "ax": [
            null
          ],
          "az": [
            null
          ],
          "qw": [
            1.0
          ]
        }
      },
      {
        "sensor": "event",
        "timestamps": [],
        "values": {}
      }
    ]
  }
})"},
               {multi_with_a_multi_inside(), R"({
  "multi": {
    "responses": [
      {
        "led": {
          "id": "C4:7F:0E:11:22:33",
          "name": "PE_tester",
          "device": "Pellion",
          "connected": true
        }
      },
      {
        "error": {
          "message": "Write failed",
          "id": "D0:0B:1E:00:00:07",
          "name": "",
          "device": "Lumora",
          "connected": false
        }
      },
      {
        "multi": {
          "responses": [
            {
              "buffer_clear": {
                "message": "done"
              }
            }
          ]
        }
      }
    ]
  }
})"}};
  for (const auto& c : cases) {
    const auto pretty = to_json(c.response, Layout::Pretty);
    ASSERT_TRUE(test_support::succeeded(pretty));
    EXPECT_EQ(*pretty, c.pretty);
  }
}

TEST(UserResponseJson, EveryVariantButNoneIsCovered) {
  // There is one flag per alternative of R::Variant, and each case marks the index its response
  // holds.
  std::vector<bool> seen(std::variant_size_v<R::Variant>, false);
  for (const Case& c : cases()) seen[c.response.value.index()] = true;
  // None is marked by hand because no case can write it.
  seen[R::Variant(R::None{}).index()] = true;  // cannot be written; next test
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "variant " << i;
}

TEST(UserResponseJson, NoneCannotBeWrittenAloneOrInsideMulti) {
  const UserResponse none{R::None{}};
  // Here None sits two Multi levels deep and must still make the whole write fail.
  const UserResponse nested{
      R::Multi{{{R::Led{kPellion}}, {R::Multi{{{R::Stop{kPellion}}, {R::None{}}}}}}}};
  for (const UserResponse* reply : {&none, &nested}) {
    for (const Layout layout : {Layout::Compact, Layout::Pretty}) {
      const auto json = to_json(*reply, layout);
      ASSERT_FALSE(json);
      // Both layouts fail with the same message and produce no partial text.
      EXPECT_EQ(json.error(), "the enum variant UserResponse::None cannot be serialized");
    }
  }
}

TEST(UserResponseJson, AFailedWriteLeavesTheWriterAsItWas) {
  // The writer is left inside an open array so the rollback is checked mid-structure.
  platform::json::Writer w;
  w.begin_array();
  ASSERT_TRUE(write_json(w, {R::Stop{kPellion}}));
  const std::string before = w.str();
  // The write fails at None after the Multi and Start have begun, and str() must match before, so
  // the partial output is rolled back.
  EXPECT_FALSE(write_json(w, {R::Multi{{{R::Start{kPellion}}, {R::None{}}}}}));
  EXPECT_EQ(w.str(), before);
  // The writer goes on as if nothing had been tried.
  ASSERT_TRUE(write_json(w, {R::BufferClear{"x"}}));
  w.end_array();
  EXPECT_EQ(w.str(), fmt::format(R"([{{"stop":{{{}}}}},{{"buffer_clear":{{"message":"x"}}}}])",
                                 kPellionCompact));
}

}  // namespace
}  // namespace orvane::repl
