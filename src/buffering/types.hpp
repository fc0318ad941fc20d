// The vocabulary shared by the buffering service and the command language: which sensor of
// a recording to pull, which file format to export to, and the summaries and pulled data
// that the buffer replies carry.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "buffering/series.hpp"
#include "device/vocabulary.hpp"
#include "platform/json/writer.hpp"

namespace orvane::buffering {

// The sensor kinds of a buffered recording.
enum class SensorType : std::uint8_t { Ecg, Emg, EmgArmband, Eda, Imu, Ppg, Temperature, Event };

// The variant name: "Ecg", "EmgArmband", ...
std::string_view debug_text(SensorType sensor);

// The file format of an export.
enum class ExportFormat : std::uint8_t { Csv, Hdf5 };

// The variant name, "Csv" or "Hdf5" (also the "format" member of the export reply).
std::string_view debug_text(ExportFormat format);

// How many samples one sensor of a recording holds.
// JSON: {"name":...,"num_samples":...}.
struct SensorInfo {
  std::string name;
  std::uint64_t num_samples = 0;

  bool operator==(const SensorInfo&) const = default;
};

// The summary of one recording (an acquisition) of one device.
// JSON members in field order.
struct AcquisitionInfo {
  std::uint32_t id = 0;
  std::string device;      // the device id
  std::string start_time;  // as the buffering service prints it
  bool completed = false;
  std::vector<SensorInfo> sensors;
  std::uint64_t total_samples = 0;

  bool operator==(const AcquisitionInfo&) const = default;
};

// The pulled data of one sensor: one time axis and one value list per channel, keyed by
// the channel's lower-case name. JSON members in field order; the channels, as a map, in
// ascending order of name; NaN (a lost sample) and the infinities as null. The numbers are
// views of the buffer's own chunks: a pull holds no second copy of them beside its reply.
struct SensorData {
  std::string sensor;
  SeriesView timestamps;
  std::map<std::string, SeriesView> values;

  bool operator==(const SensorData&) const = default;
};

void write_json(platform::json::Writer& w, const SensorInfo& info);
void write_json(platform::json::Writer& w, const AcquisitionInfo& info);
void write_json(platform::json::Writer& w, const SensorData& data);

}  // namespace orvane::buffering

// Command-language words, in the order help and error texts list them.
template <>
struct orvane::device::CommandWords<orvane::buffering::SensorType> {
  using SensorType = orvane::buffering::SensorType;
  static constexpr std::array<Word<SensorType>, 8> list{{
      {"ecg", SensorType::Ecg},
      {"emg", SensorType::Emg},
      {"emg_armband", SensorType::EmgArmband},
      {"eda", SensorType::Eda},
      {"imu", SensorType::Imu},
      {"ppg", SensorType::Ppg},
      {"temperature", SensorType::Temperature},
      {"event", SensorType::Event},
  }};
};

template <>
struct orvane::device::CommandWords<orvane::buffering::ExportFormat> {
  using ExportFormat = orvane::buffering::ExportFormat;
  static constexpr std::array<Word<ExportFormat>, 2> list{{
      {"csv", ExportFormat::Csv},
      {"hdf5", ExportFormat::Hdf5},
  }};
};
