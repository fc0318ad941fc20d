/*
 * Unpacks a firmware package into a uniquely named temporary directory, reads its manifest.json
 * and loads into memory the two files that the manifest's `application` slot names.
 * extract_dfu_package picks the temporary root, creates the directory and hands it, wrapped in
 * ExtractedDir, to extract_into. The directory is removed when that wrapper is destroyed, which
 * happens after both files have been copied into the returned DfuPackage. safe_join and
 * path_components accept only manifest names that consist of a single plain component. Every
 * failure along the way becomes one readable message string.
 */
#include "dfu/package.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "dfu/manifest.hpp"
#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "platform/text/debug_form.hpp"
#include "platform/text/debug_string.hpp"
#include "platform/uuid/v4.hpp"
#include "platform/zip/archive.hpp"

namespace orvane::dfu {

namespace log = platform::log;
using platform::Expected;
using platform::unexpected;

namespace {

// Gives an errno value the same text that the filesystem helpers give for their own errors.
std::string os_error_text(int code) {
  return platform::fs::error_text(std::error_code(code, std::system_category()));
}

// The temporary directory of one extraction, removed with everything below it when it
// goes; a failed removal is not reported.
class ExtractedDir {
 public:
  explicit ExtractedDir(std::string path) : path_(std::move(path)) {}
  // Copying is deleted so that exactly one object removes the directory.
  ExtractedDir(const ExtractedDir&) = delete;
  ExtractedDir& operator=(const ExtractedDir&) = delete;
  ~ExtractedDir() {
    std::error_code ignored;
    // The error_code overload of remove_all does not throw, so the destructor stays non-throwing
    // even when cleanup fails.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A manifest's file name as messages and the log show it: never with a raw control
// character, a NUL included.
std::string shown(std::string_view name) { return platform::text::escape_unprintable(name); }

// Fails with the errno of the failing open or read. A zero-length file gives an empty vector.
Expected<std::vector<std::uint8_t>, int> read_whole(const std::string& path) {
  // The system would read the name only up to its NUL: such a name names no file.
  if (path.find('\0') != std::string::npos) return unexpected(EINVAL);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(errno);
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close could overwrite it.
      const int error = errno;
      ::close(fd);
      return unexpected(error);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

// Splits as a path parser does: runs of "/" are one, "." is dropped but first.
enum class Component { Root, Current, Parent, Normal };
// Examples: "a" gives {Normal}; "./a" gives {Current, Normal}; "/a" gives {Root, Normal}; "a/./b"
// gives {Normal, Normal}; "a//" gives {Normal}; "" gives {}.
std::vector<Component> path_components(std::string_view name) {
  std::vector<Component> out;
  if (name.starts_with('/')) out.push_back(Component::Root);
  bool first = true;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const auto part = name.substr(0, slash);
    if (part == ".") {
      // "." is kept only as the leading component of a relative name. Anywhere else it adds
      // nothing, so "/./a" gives {Root, Normal}.
      if (first && out.empty()) out.push_back(Component::Current);
    } else if (part == "..") {
      out.push_back(Component::Parent);
    } else if (!part.empty()) {
      out.push_back(Component::Normal);
    }
    // Empty parts from repeated slashes do not count as the first component, so ".//." still keeps
    // only its first ".".
    if (!part.empty()) first = false;
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return out;
}

Expected<DfuPackage, std::string> extract_into(const std::string& path, const ExtractedDir& dir) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return unexpected(
        fmt::format("Failed to open DFU package '{}': {}", path, os_error_text(errno)));
  }
  auto archive = platform::zip::Archive::open(fd);
  if (!archive) {
    return unexpected(
        fmt::format("Failed to read DFU package '{}': {}", path, archive.error().text()));
  }
  // The whole archive is unpacked before anything in it is read.
  auto extracted = archive->extract_to(dir.path());
  if (!extracted) {
    return unexpected(fmt::format("Failed to extract DFU package: {}", extracted.error().text()));
  }
  log::info(kHandlerLogTarget, "Extracted DFU archive to {}", dir.path());

  const auto manifest_text = read_whole(dir.path() + "/manifest.json");
  // Any failure to read the manifest, whatever its errno, is reported as the file being missing.
  if (!manifest_text) return unexpected(std::string("DFU package is missing manifest.json"));
  // The view borrows the bytes of manifest_text, which outlives the parse.
  const std::string_view document(reinterpret_cast<const char*>(manifest_text->data()),
                                  manifest_text->size());
  auto manifest = parse_manifest(document);
  if (!manifest) {
    return unexpected(fmt::format("Failed to parse manifest.json: {}", manifest.error()));
  }
  // Extra slots are checked first, so a manifest that has only other slots is reported as
  // unsupported rather than as lacking `application`.
  if (!manifest->other_slots.empty()) {
    std::string slots;
    platform::text::append_debug(slots, manifest->other_slots);
    return unexpected(
        fmt::format("Unsupported manifest slots {}; only `application` is supported", slots));
  }
  if (!manifest->application) {
    return unexpected(std::string("manifest.json has no `application` slot"));
  }
  const auto& slot = *manifest->application;
  // Both names are checked before either file is read.
  auto dat_path = safe_join(dir.path(), slot.dat_file);
  if (!dat_path) return unexpected(std::move(dat_path).error());
  auto bin_path = safe_join(dir.path(), slot.bin_file);
  if (!bin_path) return unexpected(std::move(bin_path).error());

  auto init_packet = read_whole(*dat_path);
  if (!init_packet) {
    return unexpected(fmt::format("Failed to read init packet '{}': {}", shown(slot.dat_file),
                                  os_error_text(init_packet.error())));
  }
  auto firmware = read_whole(*bin_path);
  if (!firmware) {
    return unexpected(fmt::format("Failed to read firmware image '{}': {}", shown(slot.bin_file),
                                  os_error_text(firmware.error())));
  }
  log::debug(kHandlerLogTarget, "Init file '{}' = {} bytes", shown(slot.dat_file),
             init_packet->size());
  log::info(kHandlerLogTarget, "Firmware image '{}' = {} bytes", shown(slot.bin_file),
            firmware->size());
  // The contents are moved out. The caller removes the directory only after this value exists.
  return DfuPackage{std::move(*init_packet), std::move(*firmware)};
}

}  // namespace

Expected<std::string, std::string> safe_join(const std::string& dir, const std::string& name) {
  const auto parts = path_components(name);
  // Only exactly one Normal component is joined. Two or more components get the separator hint. No
  // components (""), or a lone Root, Current or Parent ("/", ".", ".."), get the shorter message.
  if (parts.size() == 1 && parts[0] == Component::Normal) return dir + "/" + name;
  if (parts.size() >= 2) {
    return unexpected(fmt::format(
        "Manifest filename '{}' must be a plain filename (no path separators)", shown(name)));
  }
  return unexpected(fmt::format("Manifest filename '{}' must be a plain filename", shown(name)));
}

Expected<DfuPackage, std::string> extract_dfu_package(const std::string& path) {
  // TMPDIR as given, even when it does not exist yet: it is made below, or its failure is
  // the error, rather than quietly trading it for another directory.
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset and falls back to /tmp.
  return extract_dfu_package(path, tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
}

Expected<DfuPackage, std::string> extract_dfu_package(const std::string& path,
                                                      const std::string& temp_root) {
  std::string_view root = temp_root;
  while (root.ends_with('/')) root.remove_suffix(1);
  std::string dir_path = fmt::format("{}/vexo-dfu-{}", root, platform::uuid::v4());
  auto created = platform::fs::create_directories(dir_path);
  // There is nothing to remove yet, so the creation error is returned as it is.
  if (!created) return unexpected(platform::fs::error_text(created.error()));
  // The wrapper is made only once creation has succeeded. From here on, every return from
  // extract_into removes the directory.
  const ExtractedDir dir(std::move(dir_path));
  return extract_into(path, dir);
}

}  // namespace orvane::dfu
