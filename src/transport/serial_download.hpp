// The memory download over a serial port: the device's USB serial interface answers a
// one-byte request with an information record (its used memory pages) and then its stored
// frames as 256-byte records, each carrying one 227-byte frame. Every decoded packet goes
// onto the data broadcast, as live data does.
//
// Log target: "orvane::transport::serial".
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/registry.hpp"
#include "device/hardware.hpp"
#include "device/packets.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/broadcast.hpp"
#include "platform/runtime/runtime.hpp"

namespace orvane::transport::serial {

inline constexpr std::uint32_t kDownloadBaud = 921600;
inline constexpr std::chrono::milliseconds kDownloadTimeout{5000};
inline constexpr std::uint8_t kDownloadRequest = 0x6C;  // "l"
inline constexpr std::size_t kInfoRecordSize = 64;
inline constexpr std::size_t kRecordSize = 256;

// Who the download is for: the session's device id, its address and its local name as the
// download starts; every packet is stamped with them.
struct DownloadOwner {
  std::string id;
  std::string address;
  std::string name;
};

// Downloads the device memory behind `port` (a path). `model` is the session's copy to
// decode with; the session's own model stays as it was. A start packet in the stored data
// replaces the owner's registry entry with the download's model. Ends with the device's
// completion report, or once the frames counted reach the size the information record
// advertises (then with a completion packet of its own). Fails with a text that names the
// step; packets published before a failure stay published. The port is closed either way.
asio::awaitable<platform::Expected<void, std::string>> download_memory(
    platform::runtime::BlockingExecutor blocking, std::string port, DownloadOwner owner,
    device::HardwareDevice model, config::DeviceConfigRegistry registry,
    platform::runtime::broadcast::Sender<device::DataPacket> data_tx);

}  // namespace orvane::transport::serial
