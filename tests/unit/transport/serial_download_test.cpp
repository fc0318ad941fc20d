/*
 * Runs download_memory against a simulated serial device and checks what it publishes, logs and
 * sends back. The fixture owns a two-worker runtime, a broadcast channel whose sender the download
 * writes DataPackets to, and a log capture. Each test scripts the device's info pages and stored
 * frames, waits with block_on until the download ends, then drains the receiver. The tests cover
 * the three ways a download ends: a completion frame, reaching the advertised byte count, or a
 * read failure. They also check that every outcome closes the port.
 */
#include "transport/serial_download.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "sim/serial_device.hpp"
#include "support/default_records.hpp"
#include "support/frame_builder.hpp"

namespace orvane::transport::serial {
namespace {

using device::DataPacket;
using device::HardwareDevice;
using device::PacketStatus;
using device::PacketType;
using test_support::Frame;

// Copies the frame's bytes into an owned vector, so scripts can keep them after the Frame is gone.
std::vector<std::uint8_t> bytes_of(const Frame& frame) {
  return {frame.bytes().begin(), frame.bytes().end()};
}
// One stored ECG frame: counted towards the download.
std::vector<std::uint8_t> ecg_frame() { return bytes_of(Frame(0x00)); }
// The frame that, in the first test, ends the download and yields the Memory completion packet.
std::vector<std::uint8_t> completion_frame() { return bytes_of(Frame(0xAA).u8(1, 2)); }
// Writes the default Pellion record byte by byte after the type byte, starting at offset 1.
std::vector<std::uint8_t> start_frame() {
  Frame frame(0xDD);
  for (std::size_t i = 0; i < test_support::kDefaultPellionRecord.size(); ++i)
    frame.u8(1 + i, test_support::kDefaultPellionRecord[i]);
  return bytes_of(frame);
}
std::vector<std::vector<std::uint8_t>> ecg_frames(std::size_t n) {
  return std::vector<std::vector<std::uint8_t>>(n, ecg_frame());
}

// The fields are, in order, the id, address and name that every published packet must carry.
const DownloadOwner kOwner{"pe_0042", "AA:BB:CC:DD:EE:FF", "Pellion_0042"};

class SerialDownloadTest : public ::testing::Test {
 protected:
  // The sender and receiver are built in the body from one channel pair, so they sit in optionals.
  // A capacity of 4096 is far above the most packets any test publishes.
  SerialDownloadTest()
      : runtime_(platform::runtime::Runtime::build({.worker_threads = 2, .blocking_threads = 2})
                     .value()) {
    auto [tx, rx] = platform::runtime::broadcast::channel<DataPacket>(4096);
    data_tx_.emplace(std::move(tx));
    data_rx_.emplace(std::move(rx));
  }

  // A Pellion model with 4 GB of memory: one used page advertises 18 frames.
  static HardwareDevice pellion() {
    HardwareDevice model(device::DeviceType::Pellion);
    model.name = kOwner.name;
    return model;
  }

  // block_on returns only when the download has finished, so published() and log() called
  // afterwards see everything it produced.
  platform::Expected<void, std::string> download(std::string port, HardwareDevice model) {
    return runtime_.block_on(download_memory(runtime_.blocking_executor(), std::move(port), kOwner,
                                             std::move(model), registry_, *data_tx_));
  }

  std::vector<DataPacket> published() {
    std::vector<DataPacket> out;
    while (auto packet = data_rx_->try_recv()) out.push_back(std::move(*packet));
    return out;
  }
  std::vector<std::string> log() { return log_.messages("orvane::transport::serial"); }

  platform::log::Capture log_;
  platform::runtime::Runtime runtime_;
  config::DeviceConfigRegistry registry_;
  std::optional<platform::runtime::broadcast::Sender<DataPacket>> data_tx_;
  std::optional<platform::runtime::broadcast::Receiver<DataPacket>> data_rx_;
};

// Three ECG frames followed by the completion frame give three Ecg packets and one Memory
// completion packet. The ECG frame after the completion stays unread. The whole-port check shows
// that 0x6C is the only byte the download wrote.
TEST_F(SerialDownloadTest, DeviceReportedCompletionEndsTheDownload) {
  auto frames = ecg_frames(3);
  frames.push_back(completion_frame());
  frames.push_back(ecg_frame());  // after the end: never read
  sim::SerialDevice device({.info_pages = 100, .frames = frames});
  ASSERT_TRUE(device.ready());

  auto result = download(device.path(), pellion());
  ASSERT_TRUE(result) << result.error();

  const auto packets = published();
  ASSERT_EQ(packets.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(packets[i].packet_type, PacketType::Ecg);
  EXPECT_EQ(packets[3].packet_type, PacketType::Memory);
  EXPECT_EQ(packets[3].status, PacketStatus::MemoryDownloadCompleted);
  for (const auto& packet : packets) {
    EXPECT_EQ(packet.id, kOwner.id);
    EXPECT_EQ(packet.mac, kOwner.address);
    EXPECT_EQ(packet.name, kOwner.name);
  }
  // The id in the start message is the last component of the port path.
  const std::string id = device.path().substr(device.path().rfind('/') + 1);
  const auto messages = log();
  EXPECT_NE(
      std::find(messages.begin(), messages.end(),
                "Starting serial memory download on port: " + device.path() + " (id: " + id + ")"),
      messages.end());
  // The summary line must be next to last and the disconnect line last, so the port is closed
  // after the download is reported.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], "Serial memory download complete (0.000 kB)");
  EXPECT_EQ(messages.back(), "Disconnecting from serial port: " + device.path());
  EXPECT_TRUE(device.wait_closed());
  EXPECT_EQ(device.received(), std::vector<std::uint8_t>{0x6C});
}

// One info page on a 4 GB Pellion advertises 18 frames × 227 bytes = 4086 bytes, or 3.990 kB. Of
// the 30 scripted frames, 18 are read, and a completion packet is made up, giving 19 packets. Both
// passes assert identical packets and logs, so no stale count, counter or rate origin may leak
// into the end check or the progress.
TEST_F(SerialDownloadTest, WithoutCompletionStopsAtTheAdvertisedSize) {
  // A model left over from an earlier download (count, counters and rate origins advanced)
  // must stop at the same place as a fresh one.
  for (bool used_before : {false, true}) {
    SCOPED_TRACE(used_before ? "second download" : "first download");
    sim::SerialDevice device({.info_pages = 1, .frames = ecg_frames(30)});
    HardwareDevice model = pellion();
    if (used_before) {
      model.downloaded_kb = 500.0;
      model.memory_used_kb = 4.0;
      model.ecg.sample_counter = 12345;
      model.rate_origins[0x00] = {1.0, 100};
    }
    auto result = download(device.path(), std::move(model));
    ASSERT_TRUE(result) << result.error();

    const auto packets = published();
    ASSERT_EQ(packets.size(), 19u);  // 18 frames of 227 bytes fill 3.990 kB
    // Progress is rounded: 227 / 4086 ≈ 5.56 % gives 6, and the 18th frame gives 100.
    EXPECT_EQ(packets.front().download_progress, std::optional<std::uint8_t>(6));
    EXPECT_EQ(packets[17].download_progress, std::optional<std::uint8_t>(100));
    // The made-up packet sets only identity, type and status, and the whole packet is compared, so
    // any other field the download fills would fail the test.
    DataPacket made_up;
    made_up.device = device::DeviceType::Pellion;
    made_up.id = kOwner.id;
    made_up.name = kOwner.name;
    made_up.mac = kOwner.address;
    made_up.packet_type = PacketType::Memory;
    made_up.status = PacketStatus::MemoryDownloadCompleted;
    EXPECT_EQ(packets.back(), made_up);
    const auto messages = log();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Serial download: device did not emit MemoryDownloadCompleted; falling "
                        "back on byte count (3.990 kB >= 3.990 kB advertised)"),
              messages.end());
    EXPECT_NE(
        std::find(messages.begin(), messages.end(), "Serial memory download complete (3.990 kB)"),
        messages.end());
    EXPECT_TRUE(device.wait_closed());
  }
}

// The registry first holds a model with fs = 250. The stored start record's 500 must replace it,
// and the downloaded_kb set on the entry shows that the entry is the download's own model.
TEST_F(SerialDownloadTest, StoredStartPacketReplacesTheRegistryEntry) {
  HardwareDevice session_model = pellion();
  session_model.ecg.fs = 250.0;
  (void)registry_.register_device(kOwner.id, session_model);
  sim::SerialDevice device({.info_pages = 100, .frames = {start_frame(), completion_frame()}});

  ASSERT_TRUE(download(device.path(), session_model));

  const auto entry = registry_.get(kOwner.id);
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)->ecg.fs, 500.0) << "the stored start record's rate";
  EXPECT_TRUE((*entry)->downloaded_kb.has_value()) << "the download's own copy";
  const auto messages = log();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Serial download: received StartPacket, updating device config in registry"),
            messages.end());
}

// A 32-bit product of the page count wrapped for 4 GiB of stored frames or more, so the
// byte-count end came early and the rest of a long recording was never read.
TEST(SerialDownloadSize, AdvertisedSizeDoesNotWrapAt4GiB) {
  // The arguments are gigabytes and pages. Four gigabytes advertise 18 frames of 227 bytes per
  // page, and 2^30 pages × 4086 bytes / 1024 = 4086 × 1048576 kB. That is far past 32 bits, yet it
  // is computed exactly.
  EXPECT_EQ(device::stored_kb(4, 1u << 30), 18.0 * 227.0 * 1048576.0);
  // Zero gigabytes advertise nothing, whatever the page count.
  EXPECT_EQ(device::stored_kb(0, 1000), 0.0);
  EXPECT_EQ(device::stored_kb(4, 1), 18.0 * 227.0 / 1024.0);
}

struct Failure {
  const char* name;
  sim::SerialScript script;
  std::uint8_t memory_size_gb;
  bool locked;
  std::size_t packets;  // published before the failure
  // The failure's text; "{port}" stands for the port's path.
  std::string text;
};

class SerialDownloadFailure : public SerialDownloadTest,
                              public ::testing::WithParamInterface<Failure> {};

// A locked case takes the port's lock first, so the open fails before any byte is written. Every
// other case must leave the port closed after its failure.
TEST_P(SerialDownloadFailure, ReportsTheStepAndClosesThePort) {
  const Failure& failure = GetParam();
  sim::SerialDevice device(failure.script);
  std::optional<sim::PortLock> lock;
  if (failure.locked) {
    lock.emplace(device.path());
    ASSERT_TRUE(lock->held());
  }
  HardwareDevice model = pellion();
  model.memory_size_gb = failure.memory_size_gb;

  auto result = download(device.path(), std::move(model));

  ASSERT_FALSE(result);
  std::string expected = failure.text;
  // Six is the length of "{port}", so only its first occurrence is replaced with the real path.
  if (auto at = expected.find("{port}"); at != std::string::npos)
    expected.replace(at, 6, device.path());
  EXPECT_EQ(result.error(), expected);
  EXPECT_EQ(published().size(), failure.packets);
  if (failure.locked) {
    // The port was never opened, so the check is that nothing arrived, not that the port was
    // closed.
    EXPECT_TRUE(device.received().empty());
  } else {
    EXPECT_TRUE(device.wait_closed());
  }
}

// The names come from each Failure's name field. A script with no info pages makes the info read
// fail before any frame is read. In the stall case, all 20 frames are read (20 × 227 = 4540 bytes
// = 4.434 kB), and the next read fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerialDownloadFailure,
    ::testing::Values(
        Failure{"LockedByAnotherProcess",
                {.info_pages = 1, .frames = {}},
                4,
                true,
                0,
                "Failed to connect: ConnectionFailed(\"{port}\", \"Port open error: Unable to "
                "acquire exclusive lock on serial port\")"},
        Failure{"MissingInfoRecord",
                {.info_pages = std::nullopt, .frames = {}},
                4,
                false,
                0,
                "Failed to read device info: ReadFailed"},
        // 0 GB advertises nothing, so only the device's silence ends the download.
        Failure{"StallWithNoSizeToStopAt",
                {.info_pages = 1, .frames = ecg_frames(20)},
                0,
                false,
                20,
                "Serial read failed after 4.434 kB downloaded: ReadFailed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The operating system's text for the missing path appears verbatim inside ConnectionFailed,
// together with the port name.
TEST_F(SerialDownloadTest, MissingPortFailsToConnect) {
  auto result = download("/dev/orvane-no-such-port", pellion());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Failed to connect: ConnectionFailed(\"/dev/orvane-no-such-port\", \"Port open error: "
            "No such file or directory (os error 2)\")");
}

}  // namespace
}  // namespace orvane::transport::serial
