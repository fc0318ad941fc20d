// The simulated device firmware seen through the real BLE link on a private bus: the
// commands a session writes, encoded by the device model, and the frames the device sends
// back, decoded by it.
#include <gtest/gtest.h>

#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>

#include "device/hardware.hpp"
#include "support/ble_fixture.hpp"

namespace orvane::transport {

using namespace test_support;
namespace {

using config::TransportError;
using device::BioChannel;
using device::DataPacket;
using device::DeviceCommand;
using device::DeviceType;
using device::HardwareDevice;
using device::PacketKind;
using device::PacketStatus;

// Opcodes compared with the first byte of a frame, to tell start-time, ECG, status, device-info
// and memory frames apart.
constexpr std::uint8_t kStartTime = 0xBB;
constexpr std::uint8_t kEcg = 0x00;
constexpr std::uint8_t kStatus = 0xEE;
constexpr std::uint8_t kDeviceInfo = 0xA0;
constexpr std::uint8_t kMemory = 0xAA;

// The one packet a control frame decodes to.
DataPacket decode_one(HardwareDevice& model, const Bytes& frame) {
  // A control frame is expected to yield exactly one builder. On an empty result a default packet
  // is returned, so the test carries on after the recorded failure.
  auto builders = model.decode_data(frame);
  EXPECT_EQ(builders.size(), 1u);
  if (builders.empty()) return {};
  // Fixed id, MAC and name strings are passed; the tests read only the status, kind, type and data
  // of the built packet.
  return std::move(builders.front()).build("id", "mac", "name");
}

// Whether stored ECG frame `index` carries the running sample count (112 samples a frame).
bool is_stored_frame(const Bytes& frame, std::uint32_t index) {
  // A stored frame is 227 bytes: three header bytes (the opcode, then two zeros) plus 112 two-byte
  // samples, since 3 + 224 = 227.
  if (frame.size() != 227 || frame[0] != kEcg || frame[1] != 0 || frame[2] != 0) return false;
  for (std::uint32_t k = 0; k < 112; ++k) {
    // Each sample is the running count, stored little-endian. For index 2 and k 5 the count is
    // 229, giving the bytes 0xE5 then 0x00. With at most 300 frames the count stays below 65536,
    // so the 16-bit cast never wraps.
    const auto expected = static_cast<std::uint16_t>(index * 112 + k);
    if (frame[3 + 2 * k] != (expected & 0xFF) || frame[4 + 2 * k] != (expected >> 8)) return false;
  }
  return true;
}

// Connects one device per test through a new link and keeps a HardwareDevice model that encodes
// commands and decodes frames. The model's state carries over between calls, so decoded info and
// downloaded_kb reflect earlier frames.
class DeviceFirmware : public BleTest {
 protected:
  // A Pellion with service data, connected through a new link.
  asio::awaitable<std::optional<BleDevice>> connect(const std::string& address,
                                                    platform::dbus::PropertyMap options = {}) {
    // The name and service data are taken from the address. For "AA:00:00:00:20:01", offset 12
    // gives "20" and offset 15 gives "01", so the name is "pe_2001" and the service data is
    // "pe_01".
    options.emplace("Name", Value("pe_" + address.substr(12, 2) + address.substr(15, 2)));
    options.emplace("ServiceData", sim::service_data("pe_" + address.substr(15, 2)));
    // path_ keeps the device object so that later fake() calls such as set_memory and
    // device_commands address the same device.
    path_ = add_device(address, options);
    auto link = co_await new_link();
    if (!link) co_return std::nullopt;
    auto connected = co_await link->connect(address);
    EXPECT_TRUE(connected) << connected.error().display();
    if (!connected) co_return std::nullopt;
    co_return link;
  }

  // Each command encoded by the model, written as one frame. (A pack, not a braced list:
  // g++ 12 miscompiles braced lists inside co_await expressions.)
  template <class... Commands>
  asio::awaitable<bool> send(BleDevice& link, Commands... pack) {
    // Commands are written one at a time, each awaited before the next, so the device sees them in
    // pack order. The first failed write skips the rest and returns false.
    const std::vector<DeviceCommand> commands{pack...};
    for (auto command : commands) {
      // get_cmd encodes from the model's current state, so fields set on model_ beforehand, such
      // as motor_intensity and name, shape the frame that is written.
      auto written = co_await link.write(model_.get_cmd(command));
      EXPECT_TRUE(written) << written.error().display();
      if (!written) co_return false;
    }
    co_return true;
  }

  // The next frame, or none when `limit` passes first (the read is abandoned, which takes
  // nothing from the link).
  static asio::awaitable<std::optional<platform::Expected<Bytes, TransportError>>> read_within(
      BleDevice& link, std::chrono::milliseconds limit) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, limit);
    // Races the read against the timer. With wait_for_one the group completes when the first
    // operation finishes and cancels the other. `order` lists completion indexes, where 0 is the
    // read and 1 is the timer.
    auto [order, error, read, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, link.read(), asio::experimental::deferred),
            timer.async_wait(asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // The timer finished first, so the frame is reported as absent; the read's exception slot
    // `error` is not examined.
    if (order[0] == 1) co_return std::nullopt;
    co_return read;
  }

  HardwareDevice model_{DeviceType::Pellion};
  std::string path_;
};

TEST_F(DeviceFirmware, AnswersTheGreetingAndCommandsAndReportsStatusWhileAsked) {
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    // Device info bytes, a 20 ms status interval, and the battery and temperature values that the
    // status checks below expect back through decoding.
    const platform::dbus::PropertyMap options{{"DeviceInfo", Value(Bytes{1, 3, 4, 0, 2, 7})},
                                              {"StatusIntervalMs", Value(std::uint32_t{20})},
                                              {"BatteryVolts", Value(3.5)},
                                              {"TemperatureC", Value(30.25)}};
    auto link = co_await connect("AA:00:00:00:20:01", options);
    CO_ASSERT_TRUE(link);
    // 35 stored frames and their start-time frame fill two pages of 18 frames.
    CO_ASSERT_TRUE(fake().set_memory(path_, {{"Frames", Value(std::uint32_t{35})}}));

    using C = DeviceCommand;
    // Two rounds of switching the motor and LED 2 on and off leave both off. The info request
    // comes last, so its reply is the next frame read.
    CO_ASSERT_TRUE(co_await send(*link, C::StartMotor, C::OpenLed2, C::StopMotor, C::CloseLed2,
                                 C::StartMotor, C::OpenLed2, C::StopMotor, C::CloseLed2,
                                 C::GetDeviceInfo));
    auto info = co_await link->read();
    CO_ASSERT_TRUE(info && info->size() == 227 && (*info)[0] == kDeviceInfo);
    decode_one(model_, *info);
    EXPECT_EQ(model_.firmware_version, "2.7");
    EXPECT_EQ(model_.hardware_version, 3);
    EXPECT_EQ(model_.memory_size_gb, 4);

    // This is set before sending, so SetMotorIntensity is encoded with 7, which writes[11] checks
    // below.
    model_.motor_intensity = 7;
    CO_ASSERT_TRUE(co_await send(*link, C::OpenLed1, C::StartMotor, C::SetMotorIntensity,
                                 C::SetPpgCurrents, C::SetPpgSensitivity, C::SetDefaultConfig,
                                 C::SoftwareEvent, C::StartStatusUpdate));
    // The software event is the first frame answering this batch, ahead of the status reports that
    // StartStatusUpdate begins.
    auto event = co_await link->read();
    CO_ASSERT_TRUE(event);
    const DataPacket event_packet = decode_one(model_, *event);
    EXPECT_EQ(event_packet.packet_type.kind(), PacketKind::Event);
    EXPECT_EQ(event_packet.data.at(BioChannel::Event), std::vector<double>{2.0});  // software

    // Four reports arrive at the 20 ms interval. Their flag bytes reflect OpenLed1 and StartMotor
    // from this batch, with LED 2 closed by the first batch.
    for (int i = 0; i < 4; ++i) {
      auto status = co_await link->read();
      CO_ASSERT_TRUE(status && (*status)[0] == kStatus);
      // Recording, LED 1, LED 2, motor.
      EXPECT_EQ(Bytes(status->begin() + 5, status->begin() + 9), (Bytes{0, 1, 0, 1}));
      const DataPacket packet = decode_one(model_, *status);
      EXPECT_EQ(packet.status, PacketStatus::Ok);
      EXPECT_EQ(packet.data.at(BioChannel::Battery), std::vector<double>{13});
      EXPECT_EQ(packet.data.at(BioChannel::Temperature), std::vector<double>{30.25});
      // The 35 stored frames plus the start-time frame make 36, which is two pages of 18. That
      // gives 18 * 2 * 227 = 8172 bytes, about 7.98 KB.
      EXPECT_EQ(packet.data.at(BioChannel::other("memory_used_kbytes")),
                std::vector<double>{18 * 2 * 227 / 1024.0});
    }

    // Stopped: the reports sent before the stop may still arrive, none after them.
    CO_ASSERT_TRUE(co_await send(*link, C::StopStatusUpdate, C::GetDeviceInfo));
    // Status reports already in flight may arrive before the info reply. Up to 50 frames are read
    // until that reply comes, and any other opcode fails the test.
    for (int i = 0; i < 50; ++i) {
      auto frame = co_await link->read();
      CO_ASSERT_TRUE(frame && ((*frame)[0] == kStatus || (*frame)[0] == kDeviceInfo));
      if ((*frame)[0] == kDeviceInfo) break;
    }
    // A report still running would produce frames during this pause, so a next frame that is the
    // info reply shows the stop took hold.
    co_await pause(100ms);  // five report intervals
    CO_ASSERT_TRUE(co_await send(*link, C::GetDeviceInfo));
    auto next = co_await link->read();
    CO_ASSERT_TRUE(next);
    EXPECT_EQ((*next)[0], kDeviceInfo);

    // A frame whose length byte is wrong, and an opcode no command has.
    const Bytes bad_length{0x05, 0x0B};
    const Bytes unknown{0x01, 0x0E};
    CO_ASSERT_TRUE(co_await link->write(bad_length));
    CO_ASSERT_TRUE(co_await link->write(unknown));
    // The fake logs every frame it received, 22 entries in order; the two raw frames appear as
    // Malformed and Unknown.
    EXPECT_EQ(fake().device_commands(path_),
              (std::vector<std::string>{"StartMotor",     "OpenLed2",          "StopMotor",
                                        "CloseLed2",      "StartMotor",        "OpenLed2",
                                        "StopMotor",      "CloseLed2",         "GetDeviceInfo",
                                        "OpenLed1",       "StartMotor",        "SetMotorIntensity",
                                        "SetPpgCurrents", "SetPpgSensitivity", "SetDefaultConfig",
                                        "SoftwareEvent",  "StartStatusUpdate", "StopStatusUpdate",
                                        "GetDeviceInfo",  "GetDeviceInfo",     "Malformed",
                                        "Unknown"}));
    auto writes = fake().calls_of("Command");
    CO_ASSERT_TRUE(writes.size() > 11);
    // Index 11 of the Command writes is SetMotorIntensity: the nine frames of the first batch,
    // then OpenLed1 at 9 and StartMotor at 10.
    EXPECT_EQ(writes[11].data, (Bytes{0x02, 0x1B, 7}));  // the intensity as the model holds it
    co_await link->disconnect();
  });
}

TEST_F(DeviceFirmware, DownloadsItsMemoryInOrderThenReportsCompletionAndErases) {
  constexpr std::uint32_t stored = 300;
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto link = co_await connect("AA:00:00:00:20:02");
    CO_ASSERT_TRUE(link);
    CO_ASSERT_TRUE(fake().set_memory(path_, {{"Frames", Value(stored)}}));
    CO_ASSERT_TRUE(co_await send(*link, DeviceCommand::DownloadMemory));
    // The download opens with a start-time frame, which is decoded into the model before the
    // stored frames so that downloaded_kb counts it.
    auto start_time = co_await link->read();
    CO_ASSERT_TRUE(start_time && (*start_time)[0] == kStartTime);
    decode_one(model_, *start_time);
    std::uint32_t index = 0;
    for (; index < stored; ++index) {
      auto frame = co_await link->read();
      CO_ASSERT_TRUE(frame);
      // Checking each frame's content against its index catches a missing, repeated or reordered
      // frame at the first mismatch. The loop then breaks so later frames are not reported as
      // failures too.
      if (!is_stored_frame(*frame, index)) {
        ADD_FAILURE() << "stored frame " << index << " missing, repeated or out of order";
        break;
      }
      model_.decode_data(*frame);
    }
    EXPECT_EQ(index, stored);
    // The start-time frame counts as well: 301 frames of 227 bytes make 68327 bytes, and 68327 /
    // 1024.0 is about 66.73 KB.
    EXPECT_EQ(model_.downloaded_kb, (stored + 1) * 227 / 1024.0);
    auto completion = co_await link->read();
    CO_ASSERT_TRUE(completion && (*completion)[0] == kMemory);
    // Decoding the completion frame clears downloaded_kb, which the next line checks.
    EXPECT_EQ(decode_one(model_, *completion).status, PacketStatus::MemoryDownloadCompleted);
    EXPECT_EQ(model_.downloaded_kb, std::nullopt);

    // Erased, the memory has nothing left to send but the completion.
    CO_ASSERT_TRUE(co_await send(*link, DeviceCommand::EraseMemory));
    auto erased = co_await link->read();
    CO_ASSERT_TRUE(erased);
    EXPECT_EQ(decode_one(model_, *erased).status, PacketStatus::MemoryErased);
    // A download after the erase yields the completion frame alone.
    CO_ASSERT_TRUE(co_await send(*link, DeviceCommand::DownloadMemory));
    auto empty = co_await link->read();
    CO_ASSERT_TRUE(empty);
    EXPECT_EQ(decode_one(model_, *empty).status, PacketStatus::MemoryDownloadCompleted);
    co_await link->disconnect();
  });
}

// How a download ends: with the completion frame after frames paced apart, or early, the
// device falling silent with the link up or dropping the link. Whatever was sent before
// the end arrives, in order.
struct EndingCase {
  std::string name;
  // One of "complete", "stall" or "drop", passed to the fake as its Ending option and used to pick
  // the checks below.
  std::string ending;
  // The pause between stored frames, handed to the fake as FrameIntervalMs.
  std::uint32_t interval_ms;
};
// Lets GoogleTest print a parameter by its name instead of its raw bytes.
void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class DownloadEnding : public DeviceFirmware, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(DownloadEnding, DeliversWhatCameBeforeTheEnd) {
  constexpr std::uint32_t stored = 120;
  constexpr std::uint32_t cut = 60;  // stored frames before an early end
  const auto& param = GetParam();
  // Only a complete download delivers every stored frame; the early endings deliver `cut` of them.
  const std::uint32_t sent = param.ending == "complete" ? stored : cut;
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto link = co_await connect("AA:00:00:00:20:03");
    CO_ASSERT_TRUE(link);
    // StopAfter is cut + 1 = 61, which the reads below match as the start-time frame followed by
    // 60 stored frames.
    CO_ASSERT_TRUE(fake().set_memory(path_, {{"Frames", Value(stored)},
                                             {"Ending", Value(param.ending)},
                                             {"StopAfter", Value(cut + 1)},
                                             {"FrameIntervalMs", Value(param.interval_ms)}}));
    CO_ASSERT_TRUE(co_await send(*link, DeviceCommand::DownloadMemory));
    auto start_time = co_await link->read();
    CO_ASSERT_TRUE(start_time && (*start_time)[0] == kStartTime);
    for (std::uint32_t index = 0; index < sent; ++index) {
      auto frame = co_await link->read();
      CO_ASSERT_TRUE(frame && is_stored_frame(*frame, index));
    }
    if (param.ending == "complete") {
      auto completion = co_await link->read();
      CO_ASSERT_TRUE(completion);
      EXPECT_EQ(decode_one(model_, *completion).status, PacketStatus::MemoryDownloadCompleted);
      co_await link->disconnect();
    } else if (param.ending == "stall") {
      // No frame within 300 ms shows that the device has fallen silent, and the next line checks
      // that the link is still up.
      EXPECT_EQ(co_await read_within(*link, 300ms), std::nullopt);
      EXPECT_TRUE(co_await link->is_connected());
      // Nothing of the download was left queued: the next frame answers the next command.
      CO_ASSERT_TRUE(co_await send(*link, DeviceCommand::GetDeviceInfo));
      auto info = co_await link->read();
      CO_ASSERT_TRUE(info);
      EXPECT_EQ((*info)[0], kDeviceInfo);
      co_await link->disconnect();
    } else {
      // A dropped link ends the read with NoNewData rather than leaving it waiting, and the link
      // then reports itself disconnected.
      auto after = co_await link->read();
      CO_ASSERT_TRUE(!after);
      EXPECT_EQ(after.error(), TransportError(TransportError::NoNewData));
      EXPECT_FALSE(co_await link->is_connected());
    }
  });
}

// The last argument names each instance after EndingCase::name.
INSTANTIATE_TEST_SUITE_P(Endings, DownloadEnding,
                         ::testing::Values(EndingCase{"PacedToTheEnd", "complete", 2},
                                           EndingCase{"Stalls", "stall", 0},
                                           EndingCase{"DropsTheLink", "drop", 0}),
                         [](const auto& info) { return info.param.name; });

TEST_F(DeviceFirmware, RenameChangesTheNameButNotTheGenericName) {
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto link = co_await connect("AA:00:00:00:20:04");
    CO_ASSERT_TRUE(link);
    // RenameDevice is encoded from the model, so the new name has to be set here before sending.
    model_.name = "Lab_7";
    CO_ASSERT_TRUE(co_await send(*link, DeviceCommand::RenameDevice));
    std::optional<DeviceDescriptor> descriptor;
    for (int i = 0; i < 200; ++i) {  // the change arrives as a signal; bounded wait
      descriptor = co_await link->get_descriptor();
      if (descriptor && descriptor->name == "Lab_7") break;
      co_await pause(10ms);
    }
    CO_ASSERT_TRUE(descriptor);
    // Only the name changes; the address and the service data set by connect stay as they were.
    EXPECT_EQ(*descriptor, (DeviceDescriptor{"Lab_7", "AA:00:00:00:20:04", ServiceData{"pe_04"}}));
    co_await link->disconnect();
  });
}

TEST_F(DeviceFirmware, PowerOffDropsTheLinkAndTheDeviceStaysOff) {
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto link = co_await connect("AA:00:00:00:20:05");
    CO_ASSERT_TRUE(link);
    CO_ASSERT_TRUE(co_await send(*link, DeviceCommand::PowerOff));
    // After PowerOff the pending read fails with NoNewData once the link drops.
    auto after = co_await link->read();
    CO_ASSERT_TRUE(!after);
    EXPECT_EQ(after.error(), TransportError(TransportError::NoNewData));
    EXPECT_FALSE(co_await link->is_connected());
    // The reconnect is refused with the bus error below, so the device does not come back on its
    // own.
    auto again = co_await link->connect(std::string("AA:00:00:00:20:05"));
    CO_ASSERT_TRUE(!again);
    EXPECT_EQ(again.error().display(),
              "unable to connect to AA:00:00:00:20:05 (org.bluez.Error.Failed: "
              "le-connection-abort-by-local)");
  });
}

}  // namespace
}  // namespace orvane::transport
