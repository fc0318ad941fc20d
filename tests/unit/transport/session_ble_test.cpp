// The device session over the real BLE link, against the simulated firmware on a private
// bus: what a user sees of a connected device, from its greeting to the end of its session,
// and memory downloads with nothing lost, repeated or reordered.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/thread_pool.hpp>
#include <cmath>
#include <functional>

#include "device/session.hpp"
#include "platform/runtime/select.hpp"
#include "support/ble_fixture.hpp"
#include "support/case_name.hpp"

namespace orvane::transport {

using namespace test_support;
namespace {

namespace rt = platform::runtime;
using device::BioChannel;
using device::DataPacket;
using device::DeviceCommand;
using device::DeviceSession;
using device::DeviceType;
using device::PacketStatus;
using device::PacketType;
using repl::CommandRequest;
using repl::UserCommand;
using repl::UserResponse;

constexpr double kEcgRate = 500.0;  // a Pellion's default ECG rate, the simulator's too

// Volts per ADC count of the ECG front end as `model` is set.
double ecg_scale(const device::HardwareDevice& model) {
  return model.ecg.vref /
         (static_cast<double>(model.ecg.gain) * std::ldexp(1.0, model.ecg.adc_bits));
}

// The ECG samples of `packets` checked as one unbroken run from sample 0: each sample's time
// follows the one before it and its value is `expected(n)` ADC counts of `scale` volts,
// within `tolerance` counts. Returns how many samples were checked; stops at the first fault.
std::size_t check_ecg_run(const std::vector<DataPacket>& packets,
                          const std::function<double(std::uint64_t)>& expected, double scale,
                          double tolerance) {
  std::uint64_t n = 0;
  for (const auto& packet : packets) {
    const auto& values = packet.data.at(BioChannel::Ecg);
    EXPECT_EQ(values.size(), packet.timestamps.size());
    if (values.size() != packet.timestamps.size()) return n;
    // The first packet of a run repeats its first sample at time zero.
    const std::size_t anchor =
        (n == 0 && !packet.timestamps.empty() && packet.timestamps.front() == 0.0) ? 1 : 0;
    for (std::size_t i = anchor; i < values.size(); ++i, ++n) {
      const double want = static_cast<double>(n + 1) / kEcgRate;
      if (std::abs(packet.timestamps[i] - want) > 1e-9 ||
          std::abs(values[i] - expected(n) * scale) > tolerance * scale + 1e-12) {
        ADD_FAILURE() << "sample " << n << " at " << packet.timestamps[i] << " s is "
                      << values[i] / scale << " counts; expected " << expected(n) << " counts at "
                      << want << " s";
        return n;
      }
    }
  }
  return n;
}

class SessionOverBle : public BleTest {
 protected:
  SessionOverBle() {
    auto [rtx, rrx] = rt::mpsc::channel<CommandRequest>();
    requests_tx_ = std::move(rtx);
    requests_rx_ = std::move(rrx);
    auto [etx, erx] = rt::mpsc::channel<std::string>();
    exit_tx_ = std::move(etx);
    exit_rx_ = std::move(erx);
    auto [dtx, drx] = rt::broadcast::channel<DataPacket>(4096);
    data_tx_ = std::move(dtx);
    data_rx_ = std::move(drx);
  }

  // Runs `body` with a session on the simulated Pellion "pe_01" (address kAddress) whose
  // firmware takes `options`; the session is ended afterwards if `body` left it running.
  void run(platform::dbus::PropertyMap options,
           const std::function<asio::awaitable<void>()>& body) {
    test_support::run_coroutine([&]() -> asio::awaitable<void> {
      if (co_await start(std::move(options))) co_await body();
      requests_tx_.reset();
      if (!ended_ && started_) (void)co_await ended_within(std::chrono::seconds(30));
    });
  }

  asio::awaitable<bool> start(platform::dbus::PropertyMap options) {
    options.emplace("Name", Value(std::string("Pellion_01")));
    options.emplace("ServiceData", sim::service_data("pe_01"));
    path_ = add_device(kAddress, options);
    auto link = co_await new_link();
    if (!link) co_return false;
    auto connected = co_await link->connect(std::string(kAddress));
    EXPECT_TRUE(connected) << connected.error().display();
    if (!connected) co_return false;
    auto descriptor = co_await link->get_descriptor();
    EXPECT_TRUE(descriptor);
    if (!descriptor) co_return false;
    DeviceSession session(std::make_unique<BleDevice>(std::move(*link)), *descriptor, devices_,
                          *exit_tx_, blocking_.executor(), timing_);
    asio::co_spawn(co_await asio::this_coro::executor,
                   DeviceSession::serve(std::move(session), std::move(*requests_rx_), *data_tx_),
                   asio::detached);
    started_ = true;
    co_return true;
  }

  // Sends one request; its reply comes on the receiver. (Not a coroutine: g++ 12 frees a
  // temporary argument of a co_await expression twice.)
  repl::ReplyReceiver send(UserCommand::Variant command) {
    auto [request, reply] = CommandRequest::create(UserCommand{std::move(command)});
    (void)requests_tx_->send(std::move(request));
    return std::move(reply);
  }

  // The session's id from the exit queue, or none when it has not ended within `limit`.
  asio::awaitable<std::optional<std::string>> ended_within(std::chrono::seconds limit) {
    using asio::experimental::deferred;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto exit = exit_rx_->async_recv(deferred);
    auto time_out = timer.async_wait(asio::experimental::as_tuple(deferred));
    auto selected = co_await rt::select(std::move(exit), std::move(time_out));
    auto& [id, waited] = selected.results;
    if (rt::is_cancelled(id) || !id) co_return std::nullopt;
    ended_ = true;
    co_return *id;
  }

  // The next packet of `type` on the data broadcast (others are skipped).
  asio::awaitable<std::optional<DataPacket>> next_of(PacketType type) {
    for (;;) {
      auto packet = co_await data_rx_->recv();
      EXPECT_TRUE(packet);
      if (!packet) co_return std::nullopt;
      if (packet->packet_type == type) co_return std::move(*packet);
    }
  }

  // Every packet already published, in order.
  std::vector<DataPacket> published() {
    std::vector<DataPacket> out;
    while (auto packet = data_rx_->try_recv()) out.push_back(std::move(*packet));
    return out;
  }

  // The name the device advertises now, as BlueZ reports it.
  asio::awaitable<std::optional<std::string>> advertised_name() {
    auto manager = co_await cell_.get();
    if (!manager) co_return std::nullopt;
    auto guard = co_await (*manager)->lock();
    auto devices = guard->adapter().devices();
    if (!devices) co_return std::nullopt;
    for (const auto& peripheral : *devices) {
      if (peripheral.path() != path_) continue;
      auto properties = peripheral.properties();
      if (properties) co_return properties->name;
    }
    co_return std::nullopt;
  }

  static constexpr const char* kAddress = "AA:00:00:00:30:01";
  static constexpr const char* kId = "pe_01";

  device::SessionTiming timing_{.greeting_pause = std::chrono::milliseconds(5)};
  config::DeviceConfigRegistry devices_;
  platform::runtime::BlockingPool blocking_{1};
  std::optional<rt::mpsc::Sender<CommandRequest>> requests_tx_;
  std::optional<rt::mpsc::Receiver<CommandRequest>> requests_rx_;
  std::optional<rt::mpsc::Sender<std::string>> exit_tx_;
  std::optional<rt::mpsc::Receiver<std::string>> exit_rx_;
  std::optional<rt::broadcast::Sender<DataPacket>> data_tx_;
  std::optional<rt::broadcast::Receiver<DataPacket>> data_rx_;
  std::string path_;
  bool started_ = false;
  bool ended_ = false;
};

TEST_F(SessionOverBle, GreetsThenRegistersTheFirmwareVersionTheDeviceReports) {
  run({{"DeviceInfo", Value(Bytes{1, 3, 4, 0, 2, 7})}}, [&]() -> asio::awaitable<void> {
    auto info_packet = co_await next_of(PacketType::DeviceInfo);
    CO_ASSERT_TRUE(info_packet);
    EXPECT_EQ(info_packet->id, kId);
    EXPECT_EQ(info_packet->mac, kAddress);
    auto registered = devices_.get(kId);
    CO_ASSERT_TRUE(registered);
    EXPECT_EQ((*registered)->firmware_version, "2.7");
    EXPECT_EQ((*registered)->memory_size_gb, 4);

    auto reply_pending = send(UserCommand::Info{});
    auto reply = co_await reply_pending.recv();
    const auto* info = reply ? reply->get_if<UserResponse::Info>() : nullptr;
    CO_ASSERT_TRUE(info);
    EXPECT_EQ(info->info, (repl::DeviceInfo{kId, "Pellion_01", DeviceType::Pellion, true}));
    EXPECT_EQ(info->device.firmware_version, "2.7");
    EXPECT_EQ(
        fake().device_commands(path_),
        (std::vector<std::string>{"StartMotor", "OpenLed2", "StopMotor", "CloseLed2", "StartMotor",
                                  "OpenLed2", "StopMotor", "CloseLed2", "GetDeviceInfo"}));
  });
}

TEST_F(SessionOverBle, AcquisitionPublishesEveryEcgSampleInOrderUntilStopped) {
  constexpr std::size_t wanted = 40;  // ECG packets, 112 samples each
  run({{"EcgIntervalMs", Value(std::uint32_t{5})}}, [&]() -> asio::awaitable<void> {
    auto started_pending = send(UserCommand::Command{DeviceCommand::StartAcquisition});
    auto started = co_await started_pending.recv();
    CO_ASSERT_TRUE(started && started->is<UserResponse::Command>());
    auto start_packet = co_await next_of(PacketType::StartPacket);
    CO_ASSERT_TRUE(start_packet);
    EXPECT_EQ(start_packet->status, PacketStatus::Ok);
    std::vector<DataPacket> ecg;
    while (ecg.size() < wanted) {
      auto packet = co_await next_of(PacketType::Ecg);
      CO_ASSERT_TRUE(packet);
      ecg.push_back(std::move(*packet));
    }
    auto stopped_pending = send(UserCommand::Command{DeviceCommand::StopAcquisition});
    auto stopped = co_await stopped_pending.recv();
    CO_ASSERT_TRUE(stopped && stopped->is<UserResponse::Command>());
    // Whatever the device sent before it took the stop follows on, still unbroken.
    for (auto& packet : published())
      if (packet.packet_type == PacketType::Ecg) ecg.push_back(std::move(packet));

    // The simulator's wave, truncated to whole counts as the device does.
    const auto wave = [](std::uint64_t n) {
      return std::trunc(1000.0 * std::sin(2.0 * M_PI * static_cast<double>(n) / 500.0));
    };
    auto model = devices_.get(kId);
    CO_ASSERT_TRUE(model);
    EXPECT_GE(check_ecg_run(ecg, wave, ecg_scale(**model), 1.0), wanted * 112);
    for (const auto& packet : ecg) EXPECT_EQ(packet.id, kId);
    const auto commands = fake().device_commands(path_);
    CO_ASSERT_TRUE(commands.size() >= 2);
    EXPECT_EQ(std::vector<std::string>(commands.end() - 2, commands.end()),
              (std::vector<std::string>{"StartAcquisition", "StopAcquisition"}));
  });
}

TEST_F(SessionOverBle, StatusUpdatesReportBatteryAndTemperatureWhileOn) {
  run({{"StatusIntervalMs", Value(std::uint32_t{20})}, {"TemperatureC", Value(30.25)}},
      [&]() -> asio::awaitable<void> {
        auto on_pending = send(UserCommand::StatusUpdate{repl::OnOff::On});
        auto on = co_await on_pending.recv();
        CO_ASSERT_TRUE(on && on->is<UserResponse::StatusUpdate>());
        for (int i = 0; i < 3; ++i) {
          auto status = co_await next_of(PacketType::Status);
          CO_ASSERT_TRUE(status);
          EXPECT_EQ(status->id, kId);
          EXPECT_EQ(status->data.at(BioChannel::Temperature), std::vector<double>{30.25});
          EXPECT_EQ(status->data.count(BioChannel::Battery), 1u);
        }
        auto off_pending = send(UserCommand::StatusUpdate{repl::OnOff::Off});
        auto off = co_await off_pending.recv();
        CO_ASSERT_TRUE(off && off->is<UserResponse::StatusUpdate>());
        EXPECT_EQ(fake().device_commands(path_).back(), "StopStatusUpdate");
      });
}

TEST_F(SessionOverBle, RenameChangesTheAdvertisedNameAndTheRegistry) {
  run({}, [&]() -> asio::awaitable<void> {
    auto reply_pending = send(UserCommand::Rename{"Lab_7", false});
    auto reply = co_await reply_pending.recv();
    const auto* renamed = reply ? reply->get_if<UserResponse::Rename>() : nullptr;
    CO_ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->info.name, "Lab_7");
    EXPECT_EQ((*devices_.get(kId))->name, "Lab_7");
    std::optional<std::string> name;
    for (int i = 0; i < 300 && name != "Lab_7"; ++i) {  // a property change; bounded wait
      co_await pause(std::chrono::milliseconds(10));
      name = co_await advertised_name();
    }
    EXPECT_EQ(name, "Lab_7");
  });
}

TEST_F(SessionOverBle, PowerOffIsAnsweredDisconnectedWithTheSessionGone) {
  run({}, [&]() -> asio::awaitable<void> {
    auto reply_pending = send(UserCommand::PowerOff{});
    auto reply = co_await reply_pending.recv();
    const auto* off = reply ? reply->get_if<UserResponse::PowerOff>() : nullptr;
    CO_ASSERT_TRUE(off);
    EXPECT_FALSE(off->info.connected);
    // Already true when the user reads the reply.
    EXPECT_FALSE(devices_.get(kId));
    auto id = exit_rx_->try_recv();
    EXPECT_TRUE(id && *id == kId);
    ended_ = id.has_value();
    EXPECT_EQ(fake().device_commands(path_).back(), "PowerOff");
  });
}

TEST_F(SessionOverBle, DeviceDroppingTheLinkEndsTheSession) {
  run({}, [&]() -> asio::awaitable<void> {
    // Served once, so the greeting is over and the session is reading the link.
    auto reply_pending = send(UserCommand::Info{});
    auto reply = co_await reply_pending.recv();
    CO_ASSERT_TRUE(reply && reply->is<UserResponse::Info>());
    CO_ASSERT_TRUE(fake().drop_link(path_));
    // Within a second on any ordinary machine; the bound only stops a hang.
    auto id = co_await ended_within(std::chrono::seconds(5));
    EXPECT_EQ(id, std::optional<std::string>(kId));
    EXPECT_FALSE(devices_.get(kId));
  });
}

// How a session loses its link, and the warnings it gives as it ends: the user hears when the
// program lost its way to the device, not when the device went (that is an ordinary end).
struct LinkLoss {
  std::string name;
  // "device" drops the link, "bluez" leaves the bus, the "bus" dies, or BlueZ closes the
  // notify "socket" while the device stays connected
  std::string loss;
  std::vector<std::string> warnings;
};
void PrintTo(const LinkLoss& c, std::ostream* out) { *out << c.name; }

class SessionLosingItsLink : public SessionOverBle,
                             public ::testing::WithParamInterface<LinkLoss> {};

TEST_P(SessionLosingItsLink, WarnsOnlyOfWhatTheProgramLost) {
  // A session ended by a lost system bus said nothing above info level: its device was gone
  // from the list without a word naming it.
  run({}, [&]() -> asio::awaitable<void> {
    auto reply_pending = send(UserCommand::Info{});
    auto reply = co_await reply_pending.recv();
    CO_ASSERT_TRUE(reply && reply->is<UserResponse::Info>());
    if (GetParam().loss == "bus") {
      CO_ASSERT_TRUE(env_.lose_bus());
    } else if (GetParam().loss == "bluez") {
      fake().stop();
    } else if (GetParam().loss == "socket") {
      CO_ASSERT_TRUE(fake().close_notify_socket(path_));
    } else {
      CO_ASSERT_TRUE(fake().drop_link(path_));
    }
    auto id = co_await ended_within(std::chrono::seconds(5));
    EXPECT_EQ(id, std::optional<std::string>(kId));
  });
  std::vector<std::string> warnings;
  for (const auto& record : log_.records())
    if (record.target == device::kSessionLogTarget && record.level == platform::log::Level::Warn)
      warnings.push_back(record.message);
  EXPECT_EQ(warnings, GetParam().warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SessionLosingItsLink,
    ::testing::Values(
        LinkLoss{"DeviceDropsTheLink", "device", {}},
        LinkLoss{"BluezLeavesTheBus", "bluez", {"pe_01: BlueZ left the system bus, session ended"}},
        LinkLoss{"SystemBusLost",
                 "bus",
                 {"pe_01: lost the connection to the system bus, session ended"}},
        LinkLoss{"BluezClosesTheNotifySocket",
                 "socket",
                 {"pe_01: BlueZ closed the notification socket, session ended"}}),
    test_support::CaseName());

// How a download over BLE ends: the device reports completion, falls silent with the link
// up (the real 10 s limit), or drops the link mid-way. What it sent before the end is
// published, every stored frame once and in order, before the reply.
struct DownloadCase {
  std::string name;
  std::string ending;       // the simulator's
  std::uint32_t delivered;  // stored frames sent before the end
  std::string message;      // of the reply
  bool session_ends;
};
void PrintTo(const DownloadCase& c, std::ostream* out) { *out << c.name; }

class SessionDownloadOverBle : public SessionOverBle,
                               public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(SessionDownloadOverBle, PublishesEveryStoredFrameOnceInOrderThenReplies) {
  constexpr std::uint32_t stored = 200;
  const DownloadCase& c = GetParam();
  run({}, [&]() -> asio::awaitable<void> {
    CO_ASSERT_TRUE(fake().set_memory(path_, {{"Frames", Value(stored)},
                                             {"Ending", Value(c.ending)},
                                             {"StopAfter", Value(c.delivered + 1)}}));
    // The device's answer to the greeting sets the front end's scale.
    CO_ASSERT_TRUE(co_await next_of(PacketType::DeviceInfo));
    auto model = devices_.get(kId);
    CO_ASSERT_TRUE(model);
    const double scale = ecg_scale(**model);
    auto reply_pending = send(UserCommand::DownloadMemory{});
    auto reply = co_await reply_pending.recv();
    CO_ASSERT_TRUE(reply);
    if (const auto* error = reply->get_if<UserResponse::Error>()) {
      EXPECT_EQ(error->message, c.message);
    } else {
      const auto* done = reply->get_if<UserResponse::DownloadMemory>();
      CO_ASSERT_TRUE(done);
      EXPECT_EQ(done->message, c.message);
    }

    std::vector<DataPacket> ecg;
    std::vector<DataPacket> packets = published();
    for (const auto& packet : packets)
      if (packet.packet_type == PacketType::Ecg) ecg.push_back(packet);
    // Sample k of stored frame i holds (112 i + k) mod 2^16 as a signed count.
    const auto count = [](std::uint64_t n) {
      return static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(n)));
    };
    EXPECT_EQ(ecg.size(), c.delivered);
    EXPECT_EQ(check_ecg_run(ecg, count, scale, 0.0), std::size_t{c.delivered} * 112);
    const bool completed =
        !packets.empty() && packets.back().status == PacketStatus::MemoryDownloadCompleted;
    EXPECT_EQ(completed, c.ending == "complete");

    if (c.session_ends) {
      auto id = co_await ended_within(std::chrono::seconds(5));
      EXPECT_EQ(id, std::optional<std::string>(kId));
      EXPECT_FALSE(devices_.get(kId));
    } else {
      auto info_pending = send(UserCommand::Info{});
      auto info = co_await info_pending.recv();
      EXPECT_TRUE(info && info->is<UserResponse::Info>());
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SessionDownloadOverBle,
    ::testing::Values(
        DownloadCase{"Finished", "complete", 200, "BLE memory download finished", false},
        DownloadCase{"Stalled", "stall", 60,
                     "BLE download stalled: no packets received in 10s. "
                     "Disconnect to recover.",
                     false},
        DownloadCase{"DroppedMidWay", "drop", 60,
                     "BLE transport dropped during download: no new data available", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvane::transport
