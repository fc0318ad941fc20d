#include "buffering/types.hpp"

namespace orvane::buffering {

std::string_view debug_text(SensorType sensor) {
  switch (sensor) {
    case SensorType::Ecg:
      return "Ecg";
    case SensorType::Emg:
      return "Emg";
    case SensorType::EmgArmband:
      return "EmgArmband";
    case SensorType::Eda:
      return "Eda";
    case SensorType::Imu:
      return "Imu";
    case SensorType::Ppg:
      return "Ppg";
    case SensorType::Temperature:
      return "Temperature";
    case SensorType::Event:
      return "Event";
  }
  return "Ecg";
}

std::string_view debug_text(ExportFormat format) {
  return format == ExportFormat::Hdf5 ? "Hdf5" : "Csv";
}

}  // namespace orvane::buffering
