#include "cmd/schema.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "device/schema.hpp"
#include "platform/fs/files.hpp"

namespace orvane::cmd::schema {

platform::Expected<void, std::string> main(const std::string& output, std::FILE* out) {
  if (auto made = platform::fs::create_directories(output); !made) {
    return platform::unexpected(platform::fs::error_text(made.error()));
  }
  for (device::SchemaType type : device::kAllSchemaTypes) {
    const std::string file = fmt::format("{}.schema.json", device::schema_name(type));
    // Joined as a path: no separator is added after an empty or slash-ended directory text.
    const std::string path = (std::filesystem::path(output) / file).string();
    if (auto written = platform::fs::write_file(path, device::root_schema(type)); !written) {
      return platform::unexpected(platform::fs::error_text(written.error()));
    }
    fmt::print(out, "Generated: {}/{}\n", output, file);
  }
  fmt::print(out, "\nSuccessfully exported all schemas to: {}\n", output);
  return {};
}

}  // namespace orvane::cmd::schema
