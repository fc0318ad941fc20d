// `BufferCommand`: the argument of `buffer`, one query or action on the recordings that the
// buffering service keeps per device and sensor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "buffering/types.hpp"

namespace orvane::repl {

struct BufferCommand {
  // The data of the chosen sensors. `from` and `to` are both given or both absent, and
  // `last_seconds` is absent when they are given.
  struct Pull {
    std::optional<std::string> handle;
    std::vector<buffering::SensorType> sensor;  // one entry per -s, in the order given
    std::optional<std::uint32_t> id;
    std::optional<double> last_seconds;
    std::optional<double> from;
    std::optional<double> to;
    bool operator==(const Pull&) const = default;
  };
  struct Info {
    std::optional<std::string> handle;
    std::optional<std::uint32_t> id;
    bool operator==(const Info&) const = default;
  };
  // At most one of `handle`, `id` and a true `all` is set.
  struct Clear {
    std::optional<std::string> handle;
    std::optional<std::uint32_t> id;
    bool all = false;
    bool operator==(const Clear&) const = default;
  };
  struct List {
    std::optional<std::string> handle;
    bool operator==(const List&) const = default;
  };
  struct Export {
    std::optional<std::string> handle;
    buffering::ExportFormat format = buffering::ExportFormat::Csv;
    std::string dir = ".";
    bool operator==(const Export&) const = default;
  };

  using Variant = std::variant<Pull, Info, Clear, List, Export>;

  Variant value;
  bool operator==(const BufferCommand&) const = default;
};

// "Pull { handle: None, sensor: [Ecg, Emg], id: None, last_seconds: None, from: None, to:
// None }", "Export { handle: None, format: Hdf5, dir: \".\" }".
std::string debug_text(const BufferCommand& command);

}  // namespace orvane::repl
