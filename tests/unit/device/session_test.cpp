// The device session against a link held in memory: greeting, publishing, every request
// with its reply and the frames it writes, rename, configure, the BLE memory download and
// the exit steps on every path.
#include "device/session.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <thread>

#include "support/frame_builder.hpp"
#include "support/run_async.hpp"
#include "support/scripted_link.hpp"

#pragma GCC diagnostic ignored \
    "-Wmismatched-new-delete"  // g++ 12: see "Inlined coroutine lambdas" in docs/conventions.md

namespace orvane::device {
namespace {

using test_support::Frame;
using test_support::ScriptedLink;

namespace rt = platform::runtime;
using namespace std::chrono_literals;
using config::TransportError;
using repl::CommandRequest;
using repl::UserCommand;
using repl::UserResponse;
using Bytes = transport::Bytes;

// The address every descriptor here uses. When there is no service data, the tests expect it back
// as the session id.
constexpr std::string_view kAddress = "AA:00:00:00:10:01";

// The generic service-data text becomes the registry key and the exit id, pe_1001 by default.
// Pellion_1001 is the name stamped on packets, and a factory reset in the rename test restores it.
transport::DeviceDescriptor pellion_with_service_data(std::string generic = "pe_1001") {
  return {"Pellion_1001", std::string(kAddress), transport::ServiceData{std::move(generic)}};
}

// Encodes a command with a freshly built model of the given type, so the bytes reflect default
// settings. A request that changes settings needs its expectation encoded from a changed model
// instead, as RequestCase::applied provides.
Bytes command_bytes(DeviceCommand command, DeviceType type = DeviceType::Pellion) {
  HardwareDevice model(type);
  return model.get_cmd(command);
}

// An ECG frame whose 112 samples count up from `first`.
Bytes ecg_frame(std::int16_t first) {
  Frame frame(0x00);
  // Sample i is written little-endian at byte 3 + 2i, so the last one, i = 111, takes bytes 225
  // and 226.
  for (int i = 0; i < 112; ++i) frame.i16_le(3 + 2 * i, static_cast<std::int16_t>(first + i));
  auto bytes = frame.bytes();
  return Bytes(bytes.begin(), bytes.end());
}

// Byte 1 carries the code. The download tests push code 2 to finish a BLE memory download.
Bytes memory_frame(std::uint8_t code) {
  Frame frame(0xAA);
  frame.u8(1, code);
  auto bytes = frame.bytes();
  return Bytes(bytes.begin(), bytes.end());
}

Bytes device_info_frame() {
  Frame frame(0xA0);
  frame.raw(1, {0x01, 0x03, 0x08, 0x00, 0x02, 0x07});  // Pellion, firmware 2.7, 8 GB
  auto bytes = frame.bytes();
  return Bytes(bytes.begin(), bytes.end());
}

// One session on a scripted link, with the channels a device manager would hold.
struct World {
  // The state is shared with the ScriptedLink handed to the session, so the test can still push
  // frames, read the write log, fail writes or drop the link after the link has been moved into
  // the session.
  std::shared_ptr<ScriptedLink::State> link = std::make_shared<ScriptedLink::State>();
  config::DeviceConfigRegistry registry;
  // Each channel end sits in an optional so a test can close it with reset(). Dropping requests_tx
  // ends the session, and dropping the data ends leaves published frames with no listener.
  std::optional<rt::mpsc::Sender<CommandRequest>> requests_tx;
  std::optional<rt::mpsc::Receiver<CommandRequest>> requests_rx;
  std::optional<rt::mpsc::Sender<std::string>> exit_tx;
  std::optional<rt::mpsc::Receiver<std::string>> exit_rx;
  std::optional<rt::broadcast::Sender<DataPacket>> data_tx;
  std::optional<rt::broadcast::Receiver<DataPacket>> data_rx;
  // A short greeting pause and a 300 ms stall keep the tests quick. The stall value reappears as
  // 0.3s in the stall error text.
  SessionTiming timing{.greeting_pause = 5ms, .download_stall = 300ms};
  // One worker thread backs the blocking executor that is handed to the session.
  platform::runtime::BlockingPool blocking{1};

  World() {
    auto [rtx, rrx] = rt::mpsc::channel<CommandRequest>();
    requests_tx = std::move(rtx);
    requests_rx = std::move(rrx);
    auto [etx, erx] = rt::mpsc::channel<std::string>();
    exit_tx = std::move(etx);
    exit_rx = std::move(erx);
    // The broadcast buffer of 1024 holds more than the 300 frames that the race test leaves unread
    // while it serves requests.
    auto [dtx, drx] = rt::broadcast::channel<DataPacket>(1024);
    data_tx = std::move(dtx);
    data_rx = std::move(drx);
  }

  // Creates the session (registering the device) and starts its task.
  // Descriptors are built before the co_await (docs/conventions.md).
  asio::awaitable<void> start() {
    const auto descriptor = pellion_with_service_data();
    co_await start(descriptor);
  }
  asio::awaitable<void> start(const transport::DeviceDescriptor& descriptor) {
    auto executor = co_await asio::this_coro::executor;
    // The session is built here, registering the device in registry, and is then moved into serve.
    // serve also takes the request receiver, so each World is started once.
    DeviceSession session(std::make_unique<ScriptedLink>(link), descriptor, registry, *exit_tx,
                          blocking.executor(), timing);
    // The task runs detached on the test's own executor, so it goes on alongside the test body
    // until its requests queue closes or it exits.
    asio::co_spawn(executor,
                   DeviceSession::serve(std::move(session), std::move(*requests_rx), *data_tx),
                   asio::detached);
  }

  // Sends one request without waiting for its reply.
  repl::ReplyReceiver send(UserCommand::Variant command) {
    // The reply receiver comes back to the caller, and the send result is discarded. A request
    // that is never served shows up later as a failed recv on that receiver, as the exit tests
    // check.
    auto [request, reply] = CommandRequest::create(UserCommand{std::move(command)});
    (void)requests_tx->send(std::move(request));
    return std::move(reply);
  }

  // Waits (bounded) until the device has been told to stream its memory.
  asio::awaitable<bool> download_requested() {
    // Polls the write log every millisecond for up to 5000 rounds, about five seconds, and
    // succeeds once the latest write is the DownloadMemory command. Tests push their download
    // frames only after this, because the stall test shows that a frame pushed before the request
    // does not count toward the download.
    const Bytes expected =
        HardwareDevice(DeviceType::Pellion).get_cmd(DeviceCommand::DownloadMemory);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int i = 0; i < 5000; ++i) {
      auto written = link->written();
      if (!written.empty() && written.back() == expected) co_return true;
      timer.expires_after(1ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return false;
  }

  asio::awaitable<std::string> ended() {
    // A closed exit queue yields a marker text, so an equality check fails with a readable value
    // instead of waiting forever.
    auto id = co_await exit_rx->recv();
    co_return id ? *id : std::string("<exit queue closed>");
  }
};

void run(const std::function<asio::awaitable<void>(World&)>& body) {
  // World lives on this stack frame for the whole coroutine run, so the body and the detached
  // session can both refer to it until run_coroutine returns.
  World world;
  test_support::run_coroutine([&]() -> asio::awaitable<void> {
    co_await body(world);
    // A session still running ends once its queue closes, and the test with it.
    world.requests_tx.reset();
  });
}

template <class T>
const T* reply_as(const platform::Expected<UserResponse, rt::RecvError>& reply) {
  // Null both when the reply never came and when it holds another response kind, so one
  // EXPECT_TRUE checks both.
  return reply ? reply->get_if<T>() : nullptr;
}

std::string error_text(const platform::Expected<UserResponse, rt::RecvError>& reply) {
  const auto* error = reply_as<UserResponse::Error>(reply);
  // A missing or non-error reply becomes a marker text, so an equality check on the message fails
  // readably instead of dereferencing null.
  return error ? error->message : std::string("<no error reply>");
}

TEST(DeviceSession, GreetsWithMotorAndLedTwiceThenAsksForInfoBeforeServingRequests) {
  run([](World& w) -> asio::awaitable<void> {
    // Set before start so the session reads the longer pause. 30 ms is long enough for the gaps to
    // be measured below.
    w.timing.greeting_pause = 30ms;
    co_await w.start();
    // Sent at once: it waits until the greeting is over.
    auto reply_pending = w.send(UserCommand::Info{});
    auto reply = co_await reply_pending.recv();
    EXPECT_TRUE(reply_as<UserResponse::Info>(reply));
    // Two rounds of four commands, then GetDeviceInfo, make 9 writes. That is why later tests
    // treat the first 9 writes as the greeting.
    std::vector<Bytes> expected;
    for (int round = 0; round < 2; ++round) {
      for (auto c : {DeviceCommand::StartMotor, DeviceCommand::OpenLed2, DeviceCommand::StopMotor,
                     DeviceCommand::CloseLed2}) {
        expected.push_back(command_bytes(c));
      }
    }
    expected.push_back(command_bytes(DeviceCommand::GetDeviceInfo));
    EXPECT_EQ(w.link->written(), expected);
    // Reads the timestamped writes directly under the link's mutex, since the session may still be
    // writing.
    std::lock_guard lock(w.link->mutex);
    const auto& writes = w.link->writes;
    // The gaps are checked only when the log has the expected 9 entries, so a shorter log cannot
    // be indexed past its end. Indices 1, 3, 5 and 7 are the OpenLed2 and CloseLed2 writes of both
    // rounds.
    if (writes.size() == 9) {
      // The pauses follow each OpenLed2 and each CloseLed2.
      for (std::size_t after : {1u, 3u, 5u, 7u}) {
        EXPECT_GE(writes[after + 1].at - writes[after].at, 30ms) << "after write " << after;
      }
    }
  });
}

TEST(DeviceSession, RegistersTheModelUnderTheGenericNameAndTypesItFromIt) {
  run([](World& w) -> asio::awaitable<void> {
    // The generic name lu_7 sets both the registry key and the device type, while the odd
    // advertised name is kept as given.
    const transport::DeviceDescriptor lumora{"Odd name", std::string(kAddress),
                                             transport::ServiceData{"lu_7"}};
    co_await w.start(lumora);
    auto model = w.registry.get("lu_7");
    CO_ASSERT_TRUE(model);
    EXPECT_EQ((*model)->device, DeviceType::Lumora);
    EXPECT_EQ((*model)->name, "Odd name");
    (void)w.send(UserCommand::Quit{});
    const std::string ended_id = co_await w.ended();
    EXPECT_EQ(ended_id, "lu_7");
  });
}

TEST(DeviceSession, WithoutServiceDataTheAddressIsTheIdAndRenameIsRefused) {
  run([](World& w) -> asio::awaitable<void> {
    // With no service data, the address is the id for both the registry and the exit queue.
    const transport::DeviceDescriptor plain{"Pellion_9", std::string(kAddress), std::nullopt};
    co_await w.start(plain);
    EXPECT_TRUE(w.registry.get(kAddress));
    auto reply_pending = w.send(UserCommand::Rename{"New", false});
    auto reply = co_await reply_pending.recv();
    EXPECT_EQ(error_text(reply),
              "Device does not support renaming (no BLE service data; firmware too old)");
    (void)w.send(UserCommand::Quit{});
    const std::string ended_id = co_await w.ended();
    EXPECT_EQ(ended_id, kAddress);
  });
}

TEST(DeviceSession, PublishesEveryPacketInOrderStampedWithIdAddressAndName) {
  run([](World& w) -> asio::awaitable<void> {
    co_await w.start();
    // All five frames are pushed before any read and must come out as five packets in push order,
    // each stamped with id, address and name.
    for (int i = 0; i < 5; ++i)
      EXPECT_TRUE(w.link->push(ecg_frame(static_cast<std::int16_t>(100 * i))));
    for (int i = 0; i < 5; ++i) {
      auto packet = co_await w.data_rx->recv();
      CO_ASSERT_TRUE(packet);
      EXPECT_EQ(packet->id, "pe_1001");
      EXPECT_EQ(packet->mac, kAddress);
      EXPECT_EQ(packet->name, "Pellion_1001");
      EXPECT_EQ(packet->packet_type, PacketType::Ecg);
      // The first packet after connecting repeats its first sample at time zero.
      EXPECT_GE(packet->data.at(BioChannel::Ecg).size(), 112u);
    }
    (void)w.send(UserCommand::Quit{});
    co_await w.ended();
  });
}

// A device-information frame changed the session's model but not the registry, so recordings
// started right after connecting carried the placeholder firmware version "0.1".
TEST(DeviceSession, DeviceInformationFrameRefreshesTheRegistry) {
  run([](World& w) -> asio::awaitable<void> {
    co_await w.start();
    // The registry is read as soon as the DeviceInfo packet arrives, so the session must update
    // the registry no later than it publishes that packet.
    EXPECT_TRUE(w.link->push(device_info_frame()));
    auto packet = co_await w.data_rx->recv();
    CO_ASSERT_TRUE(packet);
    EXPECT_EQ(packet->packet_type, PacketType::DeviceInfo);
    auto model = w.registry.get("pe_1001");
    CO_ASSERT_TRUE(model);
    EXPECT_EQ((*model)->firmware_version, "2.7");
    EXPECT_EQ((*model)->memory_size_gb, 8);
    (void)w.send(UserCommand::Quit{});
    co_await w.ended();
  });
}

// The select abandons the pending frame receive whenever a request wins; a frame lost there
// would be a gap in a recording.
TEST(DeviceSession, FramesRacedAgainstRequestsAreNeitherLostNorReordered) {
  run([](World& w) -> asio::awaitable<void> {
    co_await w.start();
    constexpr int frames = 300;
    // A second thread pushes 300 frames while the test sends 60 Info requests one after another,
    // so frame receives and requests interleave.
    std::thread device([&] {
      for (int i = 0; i < frames; ++i) w.link->push(ecg_frame(static_cast<std::int16_t>(i)));
    });
    for (int i = 0; i < 60; ++i) {
      auto reply_pending = w.send(UserCommand::Info{});
      auto reply = co_await reply_pending.recv();
      EXPECT_TRUE(reply_as<UserResponse::Info>(reply));
    }
    device.join();
    // One reference model decodes the same frames in the same order as the session, so any state
    // it carries between frames, such as the repeated first sample of the first packet, matches.
    // Empty strings suffice for build because only ECG samples are compared.
    HardwareDevice reference(DeviceType::Pellion);
    for (int i = 0; i < frames; ++i) {
      auto packet = co_await w.data_rx->recv();
      CO_ASSERT_TRUE(packet);
      auto expected = reference.decode_data(ecg_frame(static_cast<std::int16_t>(i)));
      CO_ASSERT_TRUE(expected.size() == 1);
      const DataPacket want = std::move(expected.front()).build("", "", "");
      EXPECT_EQ(packet->data.at(BioChannel::Ecg), want.data.at(BioChannel::Ecg)) << "packet " << i;
    }
    (void)w.send(UserCommand::Quit{});
    co_await w.ended();
  });
}

// One request, the device commands it must write after the greeting, and a check on the kind of
// its reply.
struct RequestCase {
  std::string name;
  UserCommand::Variant command;
  std::vector<DeviceCommand> writes;  // after the greeting
  std::function<bool(const UserResponse&)> is_reply;
  // What the request changes in the model before the frames are encoded.
  std::function<void(HardwareDevice&)> applied = [](HardwareDevice&) {};
};

// Lets gtest name a failing case instead of printing its raw bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

template <class T>
std::function<bool(const UserResponse&)> is() {
  // Builds a check that passes for any reply holding response kind T.
  return [](const UserResponse& r) { return r.is<T>(); };
}

class SessionRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(SessionRequest, WritesItsFramesAndRepliesWithItsKind) {
  const RequestCase& c = GetParam();
  run([&](World& w) -> asio::awaitable<void> {
    co_await w.start();
    auto reply_pending = w.send(c.command);
    auto reply = co_await reply_pending.recv();
    CO_ASSERT_TRUE(reply);
    EXPECT_TRUE(c.is_reply(*reply));
    auto written = w.link->written();
    // The first 9 writes are the greeting. The size is asserted first so the slice cannot start
    // past the end.
    CO_ASSERT_TRUE(written.size() >= 9);
    std::vector<Bytes> after(written.begin() + 9, written.end());
    HardwareDevice model(DeviceType::Pellion);
    // Settings are changed before encoding, so frames such as the PPG ones carry the values the
    // request stored.
    c.applied(model);
    std::vector<Bytes> expected;
    for (auto d : c.writes) expected.push_back(model.get_cmd(d));
    EXPECT_EQ(after, expected);
    (void)w.send(UserCommand::Quit{});
    co_await w.ended();
  });
}

// Each case's name becomes its test name. Info and the night configure write nothing, while the
// PPG configure writes both the currents and the sensitivity frame.
INSTANTIATE_TEST_SUITE_P(
    Requests, SessionRequest,
    ::testing::Values(
        RequestCase{"led1_on",
                    UserCommand::Led{1, repl::OnOff::On},
                    {DeviceCommand::OpenLed1},
                    is<UserResponse::Led>()},
        RequestCase{"led2_off",
                    UserCommand::Led{2, repl::OnOff::Off},
                    {DeviceCommand::CloseLed2},
                    is<UserResponse::Led>()},
        RequestCase{"status_on",
                    UserCommand::StatusUpdate{repl::OnOff::On},
                    {DeviceCommand::StartStatusUpdate},
                    is<UserResponse::StatusUpdate>()},
        RequestCase{"status_off",
                    UserCommand::StatusUpdate{repl::OnOff::Off},
                    {DeviceCommand::StopStatusUpdate},
                    is<UserResponse::StatusUpdate>()},
        RequestCase{"erase",
                    UserCommand::EraseMemory{},
                    {DeviceCommand::EraseMemory},
                    is<UserResponse::EraseMemory>()},
        RequestCase{"motor_state_on_only",
                    UserCommand::Motor{std::nullopt, repl::OnOff::On},
                    {DeviceCommand::StartMotor},
                    is<UserResponse::Motor>()},
        RequestCase{"command_stop",
                    UserCommand::Command{DeviceCommand::StopAcquisition},
                    {DeviceCommand::StopAcquisition},
                    is<UserResponse::Command>()},
        RequestCase{"info_writes_nothing", UserCommand::Info{}, {}, is<UserResponse::Info>()},
        RequestCase{"ppg_configure_writes_currents_and_sensitivity",
                    UserCommand::Configure{false, {[] {
                                             // Only the sensitivity is set, yet the currents frame
                                             // is still expected, encoded from the model's default
                                             // currents.
                                             repl::ConfigCommand::Ppg ppg;
                                             ppg.sens = PpgSensitivity::High;
                                             return ppg;
                                           }()}},
                    {DeviceCommand::SetPpgCurrents, DeviceCommand::SetPpgSensitivity},
                    is<UserResponse::Configure>(),
                    [](HardwareDevice& d) { d.ppg.sensitivity = PpgSensitivity::High; }},
        RequestCase{"night_configure_writes_nothing",
                    UserCommand::Configure{false, {repl::ConfigCommand::Night{repl::OnOff::On}}},
                    {},
                    is<UserResponse::Configure>()}),
    [](const auto& info) { return info.param.name; });

// An intensity with no on/off state stores 3 in the registry and adds exactly one write after the
// 9 greeting writes: SetMotorIntensity encoded with intensity 3.
TEST(DeviceSession, MotorIntensityAloneStoresRefreshesAndWritesOnlyTheIntensity) {
  run([](World& w) -> asio::awaitable<void> {
    co_await w.start();
    auto reply_pending = w.send(UserCommand::Motor{3, std::nullopt});
    auto reply = co_await reply_pending.recv();
    EXPECT_TRUE(reply_as<UserResponse::Motor>(reply));
    EXPECT_EQ((*w.registry.get("pe_1001"))->motor_intensity, 3);
    auto written = w.link->written();
    HardwareDevice model(DeviceType::Pellion);
    model.motor_intensity = 3;
    CO_ASSERT_TRUE(written.size() == 10);
    EXPECT_EQ(written.back(), model.get_cmd(DeviceCommand::SetMotorIntensity));
    (void)w.send(UserCommand::Quit{});
    co_await w.ended();
  });
}

TEST(DeviceSession, ConfigureStoresCheckedValuesAndRefusesOthersWithTheCheckText) {
  run([](World& w) -> asio::awaitable<void> {
    co_await w.start();
    // HighGain Off sets both the ECG and the EMG gain to 995 in the registry.
    auto gain_pending =
        w.send(UserCommand::Configure{false, {repl::ConfigCommand::HighGain{repl::OnOff::Off}}});
    auto gain = co_await gain_pending.recv();
    EXPECT_TRUE(reply_as<UserResponse::Configure>(gain));
    auto model = *w.registry.get("pe_1001");
    EXPECT_EQ(model->ecg.gain, 995u);
    EXPECT_EQ(model->emg.gain, 995u);

    // 300 Hz is not a permitted ECG rate. The reply quotes the check's text, and the stored rate
    // stays 500.
    repl::ConfigCommand::Ecg bad;
    bad.fs = 300;
    auto refused_pending = w.send(UserCommand::Configure{false, {bad}});
    auto refused = co_await refused_pending.recv();
    EXPECT_EQ(error_text(refused),
              "Invalid ECG sampling rate 300 Hz. Permitted rates (Hz): 250, 500, 1000, 2000");
    EXPECT_EQ((*w.registry.get("pe_1001"))->ecg.fs, 500.0);

    // Night On turns enable_leds off in the registry and, as the parameterised case shows, writes
    // no frame.
    auto night_pending =
        w.send(UserCommand::Configure{false, {repl::ConfigCommand::Night{repl::OnOff::On}}});
    auto night = co_await night_pending.recv();
    EXPECT_TRUE(reply_as<UserResponse::Configure>(night));
    EXPECT_FALSE((*w.registry.get("pe_1001"))->enable_leds);
    (void)w.send(UserCommand::Quit{});
    co_await w.ended();
  });
}

TEST(DeviceSession, RenameWritesTheNewNameAndStampsLaterPackets) {
  run([](World& w) -> asio::awaitable<void> {
    co_await w.start();
    auto reply_pending = w.send(UserCommand::Rename{"Lab A", false});
    auto reply = co_await reply_pending.recv();
    const auto* renamed = reply_as<UserResponse::Rename>(reply);
    CO_ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->info.name, "Lab A");
    EXPECT_EQ((*w.registry.get("pe_1001"))->name, "Lab A");
    HardwareDevice model(DeviceType::Pellion);
    model.name = "Lab A";
    // The last write must be RenameDevice encoded with the new name, and a frame pushed afterwards
    // is published under that name.
    EXPECT_EQ(w.link->written().back(), model.get_cmd(DeviceCommand::RenameDevice));
    w.link->push(ecg_frame(0));
    auto packet = co_await w.data_rx->recv();
    CO_ASSERT_TRUE(packet);
    EXPECT_EQ(packet->name, "Lab A");

    // A reset with no name derives the factory name Pellion_1001 from the generic pe_1001.
    auto reset_pending = w.send(UserCommand::Rename{std::nullopt, true});

    auto reset = co_await reset_pending.recv();
    const auto* factory = reply_as<UserResponse::Rename>(reset);
    CO_ASSERT_TRUE(factory);
    EXPECT_EQ(factory->info.name, "Pellion_1001");
    (void)w.send(UserCommand::Quit{});
    co_await w.ended();
  });
}

TEST(DeviceSession, RenameThatCannotBeWrittenKeepsTheOldName) {
  run([](World& w) -> asio::awaitable<void> {
    co_await w.start();
    // Every write now fails. The rename error carries the transport error's name, and both the
    // registry and Info keep the old name, so the name changes only after a successful write.
    w.link->fail_writes(TransportError(TransportError::WriteFailed));
    auto reply_pending = w.send(UserCommand::Rename{"Lab A", false});
    auto reply = co_await reply_pending.recv();
    EXPECT_EQ(error_text(reply), "Failed to rename device: WriteFailed");
    EXPECT_EQ((*w.registry.get("pe_1001"))->name, "Pellion_1001");
    auto info_pending = w.send(UserCommand::Info{});
    auto info = co_await info_pending.recv();
    CO_ASSERT_TRUE(reply_as<UserResponse::Info>(info));
    EXPECT_EQ(reply_as<UserResponse::Info>(info)->device.name, "Pellion_1001");
    (void)w.send(UserCommand::Quit{});
    co_await w.ended();
  });
}

TEST(DeviceSession, ResetNeedsAGenericNameWithAnUnderscore) {
  run([](World& w) -> asio::awaitable<void> {
    // pellion has no underscore, so no factory default can be derived and the reset is refused,
    // quoting the service-data text.
    const auto descriptor = pellion_with_service_data("pellion");
    co_await w.start(descriptor);
    auto reply_pending = w.send(UserCommand::Rename{std::nullopt, true});
    auto reply = co_await reply_pending.recv();
    EXPECT_EQ(error_text(reply), "Cannot derive factory default name from service data 'pellion'");
    (void)w.send(UserCommand::Quit{});
    co_await w.ended();
  });
}

TEST(DeviceSession, DisconnectIsAnsweredAfterTheSessionIsGoneEverywhere) {
  run([](World& w) -> asio::awaitable<void> {
    co_await w.start();
    // Uses try_recv after the reply so that a missing exit id fails at once instead of waiting.
    // The second try_recv checks that the id was queued exactly once.
    auto reply_pending = w.send(UserCommand::Disconnect{});
    auto reply = co_await reply_pending.recv();
    const auto* gone = reply_as<UserResponse::Disconnect>(reply);
    CO_ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->info.connected);
    // Already true when the user reads the reply.
    EXPECT_FALSE(w.registry.get("pe_1001"));
    auto id = w.exit_rx->try_recv();
    EXPECT_TRUE(id && *id == "pe_1001");
    auto again = w.exit_rx->try_recv();
    EXPECT_FALSE(again.has_value());
    EXPECT_GE(w.link->disconnect_count(), 1);
  });
}

TEST(DeviceSession, PowerOffIsAnsweredDisconnectedWithTheSessionEnded) {
  run([](World& w) -> asio::awaitable<void> {
    co_await w.start();
    // PowerOff must be the last write. The session then takes the same exit steps as Disconnect:
    // registry entry gone and id queued.
    auto reply_pending = w.send(UserCommand::PowerOff{});
    auto reply = co_await reply_pending.recv();
    const auto* off = reply_as<UserResponse::PowerOff>(reply);
    CO_ASSERT_TRUE(off);
    EXPECT_FALSE(off->info.connected);
    EXPECT_EQ(w.link->written().back(), command_bytes(DeviceCommand::PowerOff));
    EXPECT_FALSE(w.registry.get("pe_1001"));
    auto id = w.exit_rx->try_recv();
    EXPECT_TRUE(id && *id == "pe_1001");
  });
}

TEST(DeviceSession, AWriteToADisconnectedLinkIsAnsweredAsDoneButNotConnected) {
  run([](World& w) -> asio::awaitable<void> {
    co_await w.start();
    // The link reports itself disconnected, yet the LED request is still answered with a Led
    // response whose info shows connected false.
    w.link->set_connected(false);
    auto reply_pending = w.send(UserCommand::Led{1, repl::OnOff::On});
    auto reply = co_await reply_pending.recv();
    const auto* led = reply_as<UserResponse::Led>(reply);
    CO_ASSERT_TRUE(led);
    EXPECT_FALSE(led->info.connected);
    (void)w.send(UserCommand::Quit{});
    co_await w.ended();
  });
}

// One way of ending a session, run after start by the parameterised test below.
struct EndCase {
  std::string name;
  std::function<asio::awaitable<void>(World&)> end;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class SessionEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(SessionEnd, RunsTheExitStepsOnce) {
  run([&](World& w) -> asio::awaitable<void> {
    co_await w.start();
    // Each path must end with the id queued, the registry entry removed and the link disconnected
    // at least once.
    co_await GetParam().end(w);
    const std::string ended_id = co_await w.ended();
    EXPECT_EQ(ended_id, "pe_1001");
    EXPECT_FALSE(w.registry.get("pe_1001"));
    EXPECT_GE(w.link->disconnect_count(), 1);
    // Nothing is served any more: a later request is dropped unanswered.
    auto [request, reply] = CommandRequest::create(UserCommand{UserCommand::Info{}});
    (void)w.requests_tx->send(std::move(request));
    auto late = co_await reply.recv();
    EXPECT_FALSE(late.has_value());
  });
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SessionEnd,
    ::testing::Values(EndCase{"quit_gets_no_reply",
                              [](World& w) -> asio::awaitable<void> {
                                // Quit itself is never answered: its reply receiver fails once the
                                // session is gone.
                                auto reply_pending = w.send(UserCommand::Quit{});
                                auto reply = co_await reply_pending.recv();
                                EXPECT_FALSE(reply.has_value());
                              }},
                      EndCase{"device_drops_the_link",
                              [](World& w) -> asio::awaitable<void> {
                                // The device side drops the link without any request being sent.
                                w.link->drop();
                                co_return;
                              }},
                      EndCase{"device_command_cannot_be_written",
                              [](World& w) -> asio::awaitable<void> {
                                // A failed device write ends the session instead of answering the
                                // request, unlike a failed rename or download start, which only
                                // report an error.
                                w.link->fail_writes(TransportError(TransportError::WriteFailed));
                                auto reply_pending = w.send(UserCommand::Led{1, repl::OnOff::On});
                                auto reply = co_await reply_pending.recv();
                                EXPECT_FALSE(reply.has_value());
                              }},
                      EndCase{"nobody_listens_to_the_data",
                              [](World& w) -> asio::awaitable<void> {
                                // The test's receiver and its sender are both reset before a frame
                                // is pushed, so publishing that frame finds no listener, and the
                                // session ends.
                                w.data_rx.reset();
                                w.data_tx.reset();
                                w.link->push(ecg_frame(0));
                                co_return;
                              }}),
    [](const auto& info) { return info.param.name; });

TEST(DeviceSession, ClosedRequestQueueEndsTheSession) {
  run([](World& w) -> asio::awaitable<void> {
    co_await w.start();
    // Closing the request queue alone is enough to end the session with the same exit steps.
    w.requests_tx.reset();
    const std::string ended_id = co_await w.ended();
    EXPECT_EQ(ended_id, "pe_1001");
    EXPECT_FALSE(w.registry.get("pe_1001"));
  });
}

TEST(DeviceSessionDownload, FinishesOnTheCompletionFrameWithEveryPacketPublishedFirst) {
  run([](World& w) -> asio::awaitable<void> {
    co_await w.start();
    auto pending = w.send(UserCommand::DownloadMemory{});
    CO_ASSERT_TRUE(co_await w.download_requested());
    // The reply comes only after all 20 ECG packets and then a completion packet are published, so
    // try_recv finds each of them without waiting.
    for (int i = 0; i < 20; ++i) w.link->push(ecg_frame(static_cast<std::int16_t>(i)));
    w.link->push(memory_frame(2));
    auto reply = co_await pending.recv();
    const auto* done = reply_as<UserResponse::DownloadMemory>(reply);
    CO_ASSERT_TRUE(done);
    EXPECT_EQ(done->message, "BLE memory download finished");
    for (int i = 0; i < 20; ++i) {
      auto packet = w.data_rx->try_recv();
      CO_ASSERT_TRUE(packet);
      EXPECT_EQ(packet->packet_type, PacketType::Ecg);
    }
    auto completion = w.data_rx->try_recv();
    CO_ASSERT_TRUE(completion);
    EXPECT_EQ(completion->status, PacketStatus::MemoryDownloadCompleted);
    (void)w.send(UserCommand::Quit{});
    co_await w.ended();
  });
}

TEST(DeviceSessionDownload, ProgressOnlyOnceAStatusFrameToldTheMemoryInUse) {
  // Before any status frame the memory in use read as 0 kB, and every packet of the
  // download claimed 100 %.
  run([](World& w) -> asio::awaitable<void> {
    co_await w.start();
    auto pending = w.send(UserCommand::DownloadMemory{});
    CO_ASSERT_TRUE(co_await w.download_requested());
    w.link->push(ecg_frame(0));
    w.link->push(ecg_frame(1));
    Frame status(0xEE);
    status.u32_be(1, 1).u8(17, 4);  // one page of 4 GB memory: 18 * 227 / 1024 kB
    auto status_bytes = status.bytes();
    w.link->push(Bytes(status_bytes.begin(), status_bytes.end()));
    w.link->push(ecg_frame(2));
    w.link->push(memory_frame(2));
    auto reply = co_await pending.recv();
    CO_ASSERT_TRUE(reply_as<UserResponse::DownloadMemory>(reply));
    // Only the ECG packet pushed after the status frame carries progress, 16.7 % rounded to 17.
    // The two earlier packets, the status packet and the completion packet carry none.
    std::vector<std::optional<std::uint8_t>> progress;
    while (auto packet = w.data_rx->try_recv()) progress.push_back(packet->download_progress);
    // 3 frames of 227 bytes against 3.990 kB: 16.7 %.
    const std::vector<std::optional<std::uint8_t>> expected = {std::nullopt, std::nullopt,
                                                               std::nullopt, 17, std::nullopt};
    EXPECT_EQ(progress, expected);
    (void)w.send(UserCommand::Quit{});
    co_await w.ended();
  });
}

TEST(DeviceSessionDownload, StallsWhenNoFrameComesInTime) {
  run([](World& w) -> asio::awaitable<void> {
    co_await w.start();
    // This frame arrives before the request, so it does not count toward the download. Nothing
    // comes afterwards, so the 300 ms stall fires and the error names that time.
    w.link->push(ecg_frame(0));
    auto reply_pending = w.send(UserCommand::DownloadMemory{});
    auto reply = co_await reply_pending.recv();
    EXPECT_EQ(error_text(reply),
              "BLE download stalled: no packets received in 0.3s. Disconnect to recover.");
    // The session goes on serving.
    auto info_pending = w.send(UserCommand::Info{});
    auto info = co_await info_pending.recv();
    EXPECT_TRUE(reply_as<UserResponse::Info>(info));
    (void)w.send(UserCommand::Quit{});
    co_await w.ended();
  });
}

TEST(DeviceSessionDownload, ReportsALinkDroppedMidWayAndThenEnds) {
  run([](World& w) -> asio::awaitable<void> {
    co_await w.start();
    auto pending = w.send(UserCommand::DownloadMemory{});
    CO_ASSERT_TRUE(co_await w.download_requested());
    w.link->push(ecg_frame(0));
    // The link drops after one frame. The pending request gets an error, and the session then ends
    // through its normal exit steps.
    w.link->drop();
    auto reply = co_await pending.recv();
    EXPECT_EQ(error_text(reply), "BLE transport dropped during download: no new data available");
    const std::string ended_id = co_await w.ended();
    EXPECT_EQ(ended_id, "pe_1001");
  });
}

TEST(DeviceSessionDownload, SerialPortMissingFromTheListingIsRefusedBeforeAnythingOpens) {
  run([](World& w) -> asio::awaitable<void> {
    co_await w.start();
    // The port is looked up in the listing before anything is opened or written, so an unlisted
    // port is refused with its path in the text.
    auto reply_pending = w.send(UserCommand::DownloadMemory{"/dev/ttyX"});
    auto reply = co_await reply_pending.recv();
    EXPECT_EQ(error_text(reply), "Serial port '/dev/ttyX' not found.");
    EXPECT_EQ(w.link->written().size(), 9u);  // the greeting only
    (void)w.send(UserCommand::Quit{});
    co_await w.ended();
  });
}

TEST(DeviceSessionDownload, CommandThatCannotBeWrittenIsReported) {
  run([](World& w) -> asio::awaitable<void> {
    co_await w.start();
    // The failed DownloadMemory write is reported in the reply and the session keeps running.
    // Failures are switched off again before Quit.
    w.link->fail_writes(TransportError(TransportError::WriteFailed));
    auto reply_pending = w.send(UserCommand::DownloadMemory{});
    auto reply = co_await reply_pending.recv();
    EXPECT_EQ(error_text(reply), "Failed to start BLE download: WriteFailed");
    w.link->fail_writes(std::nullopt);
    (void)w.send(UserCommand::Quit{});
    co_await w.ended();
  });
}

}  // namespace
}  // namespace orvane::device
