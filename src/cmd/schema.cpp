#include "cmd/schema.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "device/schema.hpp"
#include "platform/fs/files.hpp"

namespace orvane::cmd::schema {

platform::Expected<void, std::string> main(const std::string& output, std::FILE* out) {
  auto made = platform::fs::create_directories(output).transform_error(platform::fs::error_text);
  if (!made) return made;
  for (device::SchemaType type : device::kAllSchemaTypes) {
    const std::string file = fmt::format("{}.schema.json", device::schema_name(type));
    // Joined as a path: no separator is added after an empty or slash-ended directory text.
    const std::string path = (std::filesystem::path(output) / file).string();
    auto written = platform::fs::write_file(path, device::root_schema(type))
                       .transform_error(platform::fs::error_text);
    if (!written) return written;
    fmt::print(out, "Generated: {}/{}\n", output, file);
  }
  fmt::print(out, "\nSuccessfully exported all schemas to: {}\n", output);
  return {};
}

}  // namespace orvane::cmd::schema
