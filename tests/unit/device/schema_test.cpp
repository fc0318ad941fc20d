/*
 * Pins the JSON Schema documents that describe the packet JSON, and checks them with a validator
 * that does not share this code. The first test compares root_schema for each SchemaType in
 * kAllSchemaTypes with the literal documents here, byte for byte, and checks schema_name. The
 * second test writes each document to a scratch directory as <name>.schema.json, then writes
 * packets.json with packets that must validate and one that must not. It runs a Python checker
 * over that directory through popen, and the checker's exit status and exact output decide the
 * result. The packets come from hand-built DataPackets and from decoding a frame for each of the
 * 256 kind bytes.
 */
#include "device/schema.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "device/packets.hpp"
#include "platform/fs/files.hpp"
#include "support/frame_builder.hpp"
#include "support/scratch_dir.hpp"

namespace orvane::device {
namespace {

// The documents as consumers receive them, byte for byte.

constexpr std::string_view kDataPacketSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "DataPacket",
  "description": "Data Packet Struct\n\nRepresents data from a sensor, which may have multiple channels (e.g., IMU has 7 channels).\nAll channels in a packet share the same timestamps.",
  "type": "object",
  "properties": {
    "device": {
      "description": "Device family. Always known: the decoder stamps it from the owning\nsession's `HardwareDevice` at build time.",
      "$ref": "#/$defs/DeviceType"
    },
    "id": {
      "description": "Stable device id (BLE MAC/UUID). Stamped at build time by the session\nthat owns the decode — never absent on a packet a consumer can see.",
      "type": "string"
    },
    "name": {
      "description": "Device local name. Stamped at build time alongside `id`/`mac`.",
      "type": "string"
    },
    "mac": {
      "description": "Device MAC address. Stamped at build time alongside `id`/`name`.",
      "type": "string"
    },
    "download_progress": {
      "type": [
        "integer",
        "null"
      ],
      "format": "uint8",
      "minimum": 0,
      "maximum": 255
    },
    "packet_type": {
      "$ref": "#/$defs/PacketType"
    },
    "status": {
      "$ref": "#/$defs/PacketStatus"
    },
    "received_at": {
      "description": "Packet time-of-arrival, in Unix epoch seconds (host wall clock). Distinct\ntime base from `timestamps`, which is the device-derived per-sample series.",
      "type": "number",
      "format": "double"
    },
    "sample_rate": {
      "type": [
        "number",
        "null"
      ],
      "format": "double"
    },
    "timestamps": {
      "description": "Device-derived timestamp for each sample within the `data` map. All\nchannels in this packet share this series.",
      "type": "array",
      "items": {
        "type": "number",
        "format": "double"
      }
    },
    "data": {
      "description": "Channel data - key is the channel, value is the sample values",
      "type": "object",
      "properties": {
        "ax": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "ay": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "az": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "b": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "battery_%": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "ecg": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "eda": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "emg": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "emg0": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "emg1": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "emg2": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "emg3": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "emg4": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "emg5": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "emg6": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "emg7": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "event": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "g": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "imu": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "ir": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "ppg": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "qw": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "qx": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "qy": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "qz": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "r": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        },
        "temperature": {
          "type": "array",
          "items": {
            "type": [
              "number",
              "null"
            ],
            "format": "double"
          }
        }
      },
      "additionalProperties": {
        "type": "array",
        "items": {
          "type": [
            "number",
            "null"
          ],
          "format": "double"
        }
      }
    },
    "samples_lost": {
      "description": "Total samples lost across this packet. The gaps are also marked in-band\nas `NaN` within each channel's values to preserve time alignment.",
      "type": "integer",
      "format": "uint64",
      "minimum": 0
    }
  },
  "required": [
    "device",
    "id",
    "name",
    "mac",
    "packet_type",
    "status",
    "received_at"
  ],
  "$defs": {
    "DeviceType": {
      "description": "Vexo Devices Enum\nEnumerates the different Vexo devices that can be configured.",
      "type": "string",
      "enum": [
        "Pellion",
        "Lumora",
        "Invalid"
      ]
    },
    "PacketType": {
      "description": "PacketType Enum\nTypes of packets that can be received from the device",
      "anyOf": [
        {
          "type": "string",
          "enum": [
            "ecg",
            "emg",
            "eda",
            "imu",
            "ppg",
            "emg_armband",
            "low_latency",
            "temperature",
            "memory",
            "status",
            "start_time",
            "start_packet",
            "device_info",
            "event",
            "invalid"
          ]
        },
        {
          "description": "\"Extended\" low latency",
          "type": "string",
          "const": "low_latency"
        },
        {
          "type": "string"
        }
      ]
    },
    "PacketStatus": {
      "description": "PacketStatus Enum\nStatus of the received packet",
      "type": "string",
      "enum": [
        "ok",
        "recording",
        "memory_download_completed",
        "memory_erased",
        "bad_page_index",
        "bad_packet_length",
        "invalid_datetime",
        "invalid"
      ]
    }
  }
})json";

// PacketType accepts any of the fixed names, the extended low-latency kind under the same
// low_latency text, or any other string for named kinds. The DataPacket document repeats this same
// anyOf under $defs.
constexpr std::string_view kPacketTypeSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "PacketType",
  "description": "PacketType Enum\nTypes of packets that can be received from the device",
  "anyOf": [
    {
      "type": "string",
      "enum": [
        "ecg",
        "emg",
        "eda",
        "imu",
        "ppg",
        "emg_armband",
        "low_latency",
        "temperature",
        "memory",
        "status",
        "start_time",
        "start_packet",
        "device_info",
        "event",
        "invalid"
      ]
    },
    {
      "description": "\"Extended\" low latency",
      "type": "string",
      "const": "low_latency"
    },
    {
      "type": "string"
    }
  ]
})json";

// BioChannel lists each fixed channel name and then accepts any string for named channels such as
// memory_used_kbytes. In the DataPacket document, data gives every fixed key, and
// additionalProperties, the same array of number-or-null items.
constexpr std::string_view kBioChannelSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "BioChannel",
  "description": "Enum of all different possible channels on the Vexo device.",
  "anyOf": [
    {
      "type": "string",
      "enum": [
        "ecg",
        "emg",
        "eda",
        "imu",
        "ax",
        "ay",
        "az",
        "qw",
        "qx",
        "qy",
        "qz",
        "ppg",
        "ir",
        "r",
        "g",
        "b",
        "emg0",
        "emg1",
        "emg2",
        "emg3",
        "emg4",
        "emg5",
        "emg6",
        "emg7",
        "temperature",
        "battery_%",
        "event"
      ]
    },
    {
      "type": "string"
    }
  ]
})json";

// PacketStatus is a closed list: only these texts validate. The wrong_status packet below depends
// on this to fail.
constexpr std::string_view kPacketStatusSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "PacketStatus",
  "description": "PacketStatus Enum\nStatus of the received packet",
  "type": "string",
  "enum": [
    "ok",
    "recording",
    "memory_download_completed",
    "memory_erased",
    "bad_page_index",
    "bad_packet_length",
    "invalid_datetime",
    "invalid"
  ]
})json";

// DeviceType is closed as well, and its three names match the device texts that to_json writes.
constexpr std::string_view kDeviceTypeSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "DeviceType",
  "description": "Vexo Devices Enum\nEnumerates the different Vexo devices that can be configured.",
  "type": "string",
  "enum": [
    "Pellion",
    "Lumora",
    "Invalid"
  ]
})json";

TEST(Schema, EveryDocumentByteForByte) {
  const struct {
    SchemaType type;
    std::string_view name;
    std::string_view document;
  } cases[] = {
      {SchemaType::DataPacket, "DataPacket", kDataPacketSchema},
      {SchemaType::PacketType, "PacketType", kPacketTypeSchema},
      {SchemaType::BioChannel, "BioChannel", kBioChannelSchema},
      {SchemaType::PacketStatus, "PacketStatus", kPacketStatusSchema},
      {SchemaType::DeviceType, "DeviceType", kDeviceTypeSchema},
  };
  // The case table must match kAllSchemaTypes in size and order, because the second test writes
  // one file per type and the checker expects exactly five documents.
  ASSERT_EQ(std::size(cases), kAllSchemaTypes.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(kAllSchemaTypes[i], cases[i].type) << "file order";
    EXPECT_EQ(schema_name(cases[i].type), cases[i].name);
    // Any change of whitespace, key order or escaping in a generated document fails this
    // comparison, because consumers receive the text as it is.
    EXPECT_EQ(root_schema(cases[i].type), cases[i].document) << cases[i].name;
  }
}

// Runs a shell command and returns its exit status and combined output.
std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  // Appending 2>&1 sends stderr into the pipe as well, so Python's own errors reach the failure
  // message.
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  // When popen fails there is no process to wait for, so the function returns -1 with empty
  // output.
  if (pipe == nullptr) return {-1, output};
  char buffer[512];
  // Reads in 512-byte blocks until fread returns 0, at end of output or on a read error.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  // pclose waits for the command and returns its wait status rather than the bare exit code. That
  // status is 0 only for a normal exit with code 0, which is all the callers compare.
  return {::pclose(pipe), output};
}

// An independent validator (Debian's python3-jsonschema, in tests/schema_check) checks each
// document against the 2020-12 meta-schema and checks the packets the code writes against
// the DataPacket document.
TEST(Schema, DocumentsAreValidAndAcceptThePacketsWeWrite) {
  // The checker is found from ORVANE_SOURCE_DIR, so the test does not depend on the working
  // directory it runs in.
  const std::string checker = std::string(ORVANE_SOURCE_DIR) + "/tests/schema_check/check.py";
  // This stops early with an install hint when the jsonschema module cannot be imported, rather
  // than failing later with a less clear error from the checker.
  ASSERT_EQ(run("/usr/bin/python3 -c 'import jsonschema'").first, 0)
      << "python3-jsonschema is not installed (scripts/deps.sh installs it)";
  test_support::ScratchDir dir;
  // One file per schema, named from schema_name, for example DataPacket.schema.json.
  for (SchemaType type : kAllSchemaTypes) {
    const std::string file = dir / (std::string(schema_name(type)) + ".schema.json");
    ASSERT_TRUE(platform::fs::write_file(file, root_schema(type)));
  }

  // An ECG packet with every optional field set, so each optional property in the document is
  // checked at least once.
  DataPacket ecg;
  ecg.device = DeviceType::Pellion;
  ecg.id = ecg.name = "PE_0001";
  ecg.mac = "AA:BB:CC:DD:EE:FF";
  ecg.download_progress = 42;
  ecg.packet_type = PacketType::Ecg;
  ecg.received_at = 1700000000.125;
  ecg.sample_rate = 500.0;
  ecg.timestamps = {0.002, 0.004};
  ecg.data = {{BioChannel::Ecg, {0.5, -0.25}}};
  ecg.samples_lost = 3;
  // This packet leaves id, name, mac and received_at unset, so the required keys are written with
  // their default values. Its named channel is checked against additionalProperties.
  DataPacket status;
  status.device = DeviceType::Lumora;
  status.packet_type = PacketType::Status;
  status.status = PacketStatus::Recording;
  status.timestamps = {1.5};
  status.data = {{BioChannel::Battery, {87.0}}, {BioChannel::other("memory_used_kbytes"), {12.0}}};
  status.samples_lost = 1;
  // These copies change only packet_type, which covers the extended low-latency kind and a
  // free-form kind.
  DataPacket low_latency = ecg;
  low_latency.packet_type = PacketType::LowLatencyExt;
  DataPacket named_kind = ecg;
  named_kind.packet_type = PacketType::other("custom_kind");

  // The regression cases: it rejected almost every real packet, because it required keys a
  // packet leaves out when zero or empty and allowed no null for a lost sample.
  DataPacket nothing_lost = ecg;
  nothing_lost.samples_lost = 0;
  DataPacket device_info = status;
  device_info.packet_type = PacketType::DeviceInfo;
  device_info.timestamps.clear();
  // With no timestamps and no data, both keys drop out of the JSON. What remains is the required
  // keys plus samples_lost, which is 1.
  device_info.data.clear();
  DataPacket lost = ecg;
  // The first ECG value becomes NaN and is written as null, which the number-or-null item type
  // must accept.
  lost.data.begin()->second.front() = std::numeric_limits<double>::quiet_NaN();
  // A status text the vocabulary does not have: the document really constrains.
  std::string wrong_status = to_json(ecg);
  // The first "ok" in the ECG JSON is the status value, since no earlier field holds that text.
  // Changing it to "fine" must make the packet fail.
  wrong_status.replace(wrong_status.find("\"ok\""), 4, "\"fine\"");

  // Each to_json call yields one complete object, so joining them with commas forms the body of a
  // JSON array.
  std::string valid = to_json(ecg) + "," + to_json(status) + "," + to_json(low_latency) + "," +
                      to_json(named_kind) + "," + to_json(nothing_lost) + "," +
                      to_json(device_info) + "," + to_json(lost);
  // And what the decoder makes of a frame of every kind byte.
  for (int kind = 0; kind < 256; ++kind) {
    // Each kind byte gets a new Decoder, so no state carries from one frame to the next. Every
    // packet that comes out, possibly none, joins the valid list.
    test_support::Decoder decoder;
    for (const DataPacket& p :
         decoder.decode(test_support::Frame(static_cast<std::uint8_t>(kind)))) {
      valid += "," + to_json(p);
    }
  }
  // packets.json holds a valid list and an invalid list. The checker reads it from the directory
  // it is given, together with the schema files.
  const std::string packets = "{\"valid\":[" + valid + "],\"invalid\":[" + wrong_status + "]}";
  ASSERT_TRUE(platform::fs::write_file(dir / "packets.json", packets));

  const auto [status_code, output] =
      run("/usr/bin/python3 '" + checker + "' '" + dir.path().string() + "'");
  // On failure the checker's output is printed, and through 2>&1 it includes any Python traceback.
  EXPECT_EQ(status_code, 0) << output;
  // The exact text pins the result: all five documents compile, and nothing else is reported for
  // the packets.
  EXPECT_EQ(output, "5 schemas compiled\n");
}

}  // namespace
}  // namespace orvane::device
