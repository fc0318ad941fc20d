#include "dfu/handler.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "config/error.hpp"
#include "dfu/ble_link.hpp"
#include "dfu/bootloader.hpp"
#include "dfu/manifest.hpp"
#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "platform/text/debug_form.hpp"
#include "platform/uuid/v4.hpp"
#include "platform/zip/archive.hpp"
#include "transport/ble_device.hpp"

namespace orvane::dfu {

namespace log = platform::log;
using platform::Expected;
using platform::unexpected;

namespace {

std::string os_error_text(int code) {
  return platform::fs::error_text(std::error_code(code, std::system_category()));
}

// The temporary directory of one extraction, removed with everything below it when it
// goes; a failed removal is not reported.
class ExtractedDir {
 public:
  explicit ExtractedDir(std::string path) : path_(std::move(path)) {}
  ExtractedDir(const ExtractedDir&) = delete;
  ExtractedDir& operator=(const ExtractedDir&) = delete;
  ~ExtractedDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Expected<std::vector<std::uint8_t>, int> read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(errno);
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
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
std::vector<Component> path_components(std::string_view name) {
  std::vector<Component> out;
  if (name.starts_with('/')) out.push_back(Component::Root);
  bool first = true;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const auto part = name.substr(0, slash);
    if (part == ".") {
      if (first && out.empty()) out.push_back(Component::Current);
    } else if (part == "..") {
      out.push_back(Component::Parent);
    } else if (!part.empty()) {
      out.push_back(Component::Normal);
    }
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
  auto extracted = archive->extract_to(dir.path());
  if (!extracted) {
    return unexpected(fmt::format("Failed to extract DFU package: {}", extracted.error().text()));
  }
  log::info(kHandlerLogTarget, "Extracted DFU archive to {}", dir.path());

  const auto manifest_text = read_whole(dir.path() + "/manifest.json");
  if (!manifest_text) return unexpected(std::string("DFU package is missing manifest.json"));
  const std::string_view document(reinterpret_cast<const char*>(manifest_text->data()),
                                  manifest_text->size());
  auto manifest = parse_manifest(document);
  if (!manifest) {
    return unexpected(fmt::format("Failed to parse manifest.json: {}", manifest.error()));
  }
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
  auto dat_path = safe_join(dir.path(), slot.dat_file);
  if (!dat_path) return unexpected(std::move(dat_path).error());
  auto bin_path = safe_join(dir.path(), slot.bin_file);
  if (!bin_path) return unexpected(std::move(bin_path).error());

  auto init_packet = read_whole(*dat_path);
  if (!init_packet) {
    return unexpected(fmt::format("Failed to read init packet '{}': {}", slot.dat_file,
                                  os_error_text(init_packet.error())));
  }
  auto firmware = read_whole(*bin_path);
  if (!firmware) {
    return unexpected(fmt::format("Failed to read firmware image '{}': {}", slot.bin_file,
                                  os_error_text(firmware.error())));
  }
  log::debug(kHandlerLogTarget, "Init file '{}' = {} bytes", slot.dat_file, init_packet->size());
  log::info(kHandlerLogTarget, "Firmware image '{}' = {} bytes", slot.bin_file, firmware->size());
  return DfuPackage{std::move(*init_packet), std::move(*firmware)};
}

}  // namespace

Expected<std::string, std::string> safe_join(const std::string& dir, const std::string& name) {
  const auto parts = path_components(name);
  if (parts.size() == 1 && parts[0] == Component::Normal) return dir + "/" + name;
  if (parts.size() >= 2) {
    return unexpected(
        fmt::format("Manifest filename '{}' must be a plain filename (no path separators)", name));
  }
  return unexpected(fmt::format("Manifest filename '{}' must be a plain filename", name));
}

Expected<DfuPackage, std::string> extract_dfu_package(const std::string& path) {
  std::error_code error;
  const auto temp = std::filesystem::temp_directory_path(error);
  return extract_dfu_package(path, error ? std::string("/tmp") : temp.string());
}

Expected<DfuPackage, std::string> extract_dfu_package(const std::string& path,
                                                      const std::string& temp_root) {
  std::string dir_path = temp_root + "/vexo-dfu-" + platform::uuid::v4();
  auto created = platform::fs::create_directories(dir_path);
  if (!created) return unexpected(platform::fs::error_text(created.error()));
  const ExtractedDir dir(std::move(dir_path));
  return extract_into(path, dir);
}

namespace {

using Step = Expected<void, std::string>;

// The name the bootloader will advertise under: the handle itself when resuming, else the
// name the activated device reports.
asio::awaitable<Expected<std::string, std::string>> resolve_device_handle(
    transport::BleCentral& ble, const std::string& handle, bool resume) {
  if (resume) {
    log::warn(kHandlerLogTarget,
              "Resuming DFU using handle '{}' (skipping bootloader activation). The device must "
              "already be advertising as `DfuTarg`.",
              handle);
    co_return handle;
  }
  log::info(kHandlerLogTarget, "Activating bootloader for {}...", handle);
  auto creating = transport::BleDevice::create(ble);
  auto link = co_await std::move(creating);
  if (!link)
    co_return unexpected(fmt::format("BLE adapter unavailable: {}", link.error().display()));
  auto connecting = link->connect(handle);
  auto connected = co_await std::move(connecting);
  if (!connected) {
    co_return unexpected(
        fmt::format("Failed to connect to device: {}", connected.error().display()));
  }
  auto activating = transport::BleDevice::activate_bootloader(std::move(*link));
  auto name = co_await std::move(activating);
  if (!name) {
    co_return unexpected(fmt::format("Unable to activate bootloader: {}", name.error().display()));
  }
  log::info(kHandlerLogTarget, "Bootloader activated; reconnecting to DFU target '{}'...", *name);
  co_return std::move(*name);
}

asio::awaitable<Expected<transport::Peripheral, config::TransportError>> search_target(
    transport::SharedBleManager manager, std::string target) {
  auto locking = manager->lock();
  auto locked = co_await std::move(locking);
  if (target.empty()) {
    auto searching = locked->get_any_peripheral({});
    co_return co_await std::move(searching);
  }
  auto searching = locked->get_peripheral(std::move(target));
  co_return co_await std::move(searching);
}

asio::awaitable<Expected<std::unique_ptr<BleDfuTransport>, std::string>> connect_to_dfu_target(
    transport::BleCentral& ble, std::string target) {
  auto getting = ble.manager();
  auto manager = co_await std::move(getting);
  if (!manager) {
    co_return unexpected(fmt::format("BLE adapter unavailable: {}", manager.error().display()));
  }
  auto searching = search_target(std::move(*manager), std::move(target));
  auto found = co_await std::move(searching);
  if (!found) {
    co_return unexpected(
        fmt::format("Failed to connect to DFU target: {}", found.error().display()));
  }
  log::info(kHandlerLogTarget, "Creating target handle...");
  auto opening = BleDfuTransport::create(std::move(*found));
  auto link = co_await std::move(opening);
  if (!link) co_return unexpected(fmt::format("Failed to create DFU transport: {}", link.error()));
  log::info(kHandlerLogTarget, "Connected to DFU target. Starting DFU process...");
  co_return std::move(*link);
}

asio::awaitable<Expected<BootloaderConnection, std::string>> setup_bootloader_connection(
    std::unique_ptr<BleDfuTransport> link) {
  log::info(kHandlerLogTarget, "Creating bootloader handle...");
  auto creating = BootloaderConnection::create(std::move(link));
  auto connection = co_await std::move(creating);
  if (!connection) {
    co_return unexpected(std::string(
        "DFU Process failed during initialization. Device should reboot after ~1 minute of "
        "inactivity."));
  }
  log::info(kHandlerLogTarget, "Bootloader handle created.");
  co_return std::move(*connection);
}

asio::awaitable<Step> send_firmware_data(BootloaderConnection& connection,
                                         const DfuPackage& package, bool progress) {
  log::info(kHandlerLogTarget, "Sending firmware...");
  auto sending_init = connection.send_init_packet(package.init_packet);
  if (auto sent = co_await std::move(sending_init); !sent) {
    log::warn(kHandlerLogTarget, "DFU Process failed during initialization: {}", sent.error());
    log::warn(kHandlerLogTarget, "Device will reboot after ~1 minute of inactivity.");
    co_return unexpected(fmt::format("Failed to send initialization packet: {}", sent.error()));
  }
  auto sending_image = connection.send_firmware(package.firmware, progress);
  if (auto sent = co_await std::move(sending_image); !sent) {
    log::warn(kHandlerLogTarget, "DFU Process failed during image transmission: {}", sent.error());
    log::warn(kHandlerLogTarget, "Device will reboot after ~1 minute of inactivity.");
    co_return unexpected(fmt::format("Failed to send firmware image: {}", sent.error()));
  }
  co_return Step();
}

}  // namespace

asio::awaitable<Expected<void, std::string>> run_dfu(transport::BleCentral& ble, DfuPackage package,
                                                     std::string handle, bool resume,
                                                     bool progress) {
  log::info(kHandlerLogTarget, "Starting firmware upgrade procedure...");
  auto resolving = resolve_device_handle(ble, handle, resume);
  auto target = co_await std::move(resolving);
  if (!target) co_return unexpected(std::move(target).error());
  auto connecting = connect_to_dfu_target(ble, std::move(*target));
  auto link = co_await std::move(connecting);
  if (!link) co_return unexpected(std::move(link).error());
  auto setting_up = setup_bootloader_connection(std::move(*link));
  auto connection = co_await std::move(setting_up);
  if (!connection) co_return unexpected(std::move(connection).error());
  auto sending = send_firmware_data(*connection, package, progress);
  if (auto sent = co_await std::move(sending); !sent) co_return unexpected(std::move(sent).error());
  log::info(kHandlerLogTarget, "DFU completed successfully!");
  co_return Step();
}

}  // namespace orvane::dfu
