// The vocabulary shared by the buffering service and the command language: which sensor of
// a recording to pull, and which file format to export to.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "device/vocabulary.hpp"

namespace orvane::buffering {

// The sensor kinds of a buffered recording.
enum class SensorType : std::uint8_t { Ecg, Emg, EmgArmband, Eda, Imu, Ppg, Temperature, Event };

// The variant name: "Ecg", "EmgArmband", ...
std::string_view debug_text(SensorType sensor);

// The file format of an export.
enum class ExportFormat : std::uint8_t { Csv, Hdf5 };

// The variant name, "Csv" or "Hdf5" (also the "format" member of the export reply).
std::string_view debug_text(ExportFormat format);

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
