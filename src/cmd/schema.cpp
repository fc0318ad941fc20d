#include "cmd/schema.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "device/schema.hpp"
#include "platform/fs/files.hpp"

namespace orvane::cmd::schema {

platform::Expected<void, std::string> main(const std::string& output, std::FILE* out) {
  // Messages nobody can read make the run a failure, as a full disk would.
  const auto say = [out](const std::string& text) {
    return platform::fs::write_stream(out, text).transform_error(platform::fs::error_text);
  };
  // An empty directory text names the working directory, and says so.
  const std::string shown = output.empty() ? "." : output;
  auto made = platform::fs::create_directories(output).transform_error(platform::fs::error_text);
  if (!made) return made;
  for (device::SchemaType type : device::kAllSchemaTypes) {
    const std::string file = fmt::format("{}.schema.json", device::schema_name(type));
    // Joined as a path: no separator is added after an empty or slash-ended directory text.
    const std::string path = (std::filesystem::path(output) / file).string();
    auto written = platform::fs::write_file(path, device::root_schema(type))
                       .transform_error(platform::fs::error_text);
    if (!written) return written;
    if (auto said = say(fmt::format("Generated: {}/{}\n", shown, file)); !said) return said;
  }
  return say(fmt::format("\nSuccessfully exported all schemas to: {}\n", shown));
}

}  // namespace orvane::cmd::schema
