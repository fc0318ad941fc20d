// What the user of the orvane binary sees when a device's notify socket carries an empty
// notification, or ends while the device stays connected: standard output and standard error
// on one pipe, as `orvane 2>&1 | reader` has them, the fake BlueZ on a private bus beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/child_process.hpp"
#include "sim/fake_bluez.hpp"
#include "support/exported_files.hpp"
#include "support/frame_builder.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;
using platform::dbus::Bytes;
using platform::dbus::Value;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Whether `line` is an ECG packet of the device `id`.
bool ecg_packet_of(const std::string& line, const std::string& id) {
  return contains(line, R"("id":")" + id + '"') && contains(line, R"("packet_type":"ecg")");
}

// An ECG frame carrying `value`.
Bytes ecg_frame(std::int16_t value) {
  test_support::Frame built(0x00);
  built.i16_le(3, value);
  return {built.bytes().begin(), built.bytes().end()};
}

class NotifySocket : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.ok()) << env_.error(); }

  // A device BlueZ already knows, whose id is `id`, sending an ECG frame every 20 ms once
  // started.
  std::string add(const std::string& address, const std::string& id) {
    auto path = env_.fake().add_device("hci0", address,
                                       {{"Name", Value("pe_" + id.substr(3))},
                                        {"Known", Value(true)},
                                        {"ServiceData", sim::service_data(id)},
                                        {"EcgIntervalMs", Value(std::uint32_t{20})}});
    EXPECT_TRUE(path) << path.error();
    return path.value_or("");
  }

  void start(const std::string& arguments) {
    const std::string line = "export HOME='" + home_.path().string() +
                             "'; exec '" ORVANE_BINARY "' " + arguments + " 2>&1";
    ASSERT_EQ(process_.start({"/bin/sh", "-c", line}, /*quiet=*/false, /*with_input=*/true),
              std::nullopt);
  }

  // The next line that `wanted` accepts, if one comes in time. Lines other than packets are
  // kept for a failure's message.
  template <class Wanted>
  std::optional<std::string> next_line(Wanted wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = process_.read_line(20s);
      if (!line) return std::nullopt;
      if (!contains(*line, R"("packet_type")")) seen_ += *line + '\n';
      if (wanted(*line)) return line;
    }
    return std::nullopt;
  }
  std::optional<std::string> line_with(const std::string& part) {
    return next_line([&](const std::string& line) { return contains(line, part); });
  }

  // The reply tagged `tag` to `line`.
  std::optional<std::string> ask(const std::string& line, const std::string& tag) {
    if (!process_.write_input(line + "\n")) return std::nullopt;
    return line_with("{\"" + tag + "\":");
  }

  sim::BluezEnvironment env_;
  test_support::ScratchDir home_;
  sim::ChildProcess process_;
  std::string first_ = "PE_0E01";
  std::string second_ = "PE_0E02";
  std::string seen_;  // lines other than packets, for failures
};

// After one empty notification on the notify socket no packet of its device arrived again,
// while the device stayed listed and `stop` answered success.
TEST_F(NotifySocket, FramesAfterAnEmptyNotificationArriveAsPackets) {
  const std::string device = add("AA:00:00:00:0E:01", first_);
  start("");
  ASSERT_TRUE(ask("connect " + first_, "connect")) << seen_;
  const std::vector<Bytes> frames{ecg_frame(1), ecg_frame(2), Bytes{}, ecg_frame(3), ecg_frame(4)};
  ASSERT_TRUE(env_.fake().inject_frames(device, frames));

  // Every frame's packet, and the empty one taken as a frame of the wrong length; a log line
  // and a packet may come in either order.
  int packets = 0;
  bool wrong_length = false;
  while (packets < 4 || !wrong_length) {
    const auto line = next_line([](const std::string&) { return true; });
    if (!line) break;
    if (ecg_packet_of(*line, first_)) ++packets;
    if (contains(*line, "invalid received packet length: 0, expected 227")) wrong_length = true;
  }
  EXPECT_EQ(packets, 4) << seen_;
  EXPECT_TRUE(wrong_length) << seen_;

  ASSERT_TRUE(process_.write_input("quit\n"));
  EXPECT_EQ(process_.wait_exit(20s), 0);
}

// A notify socket that BlueZ closed while the link stayed up stopped its device's packets for
// good without a word: the device stayed listed and `stop` answered success.
TEST_F(NotifySocket, ASocketClosedUnderALiveLinkEndsItsSessionWithAWarningAndOthersStreamOn) {
  const std::string closed = add("AA:00:00:00:0E:01", first_);
  add("AA:00:00:00:0E:02", second_);
  start("-v");
  ASSERT_TRUE(ask("connect " + first_, "connect")) << seen_;
  ASSERT_TRUE(ask("connect " + second_, "connect")) << seen_;
  ASSERT_TRUE(ask("start --all", "multi")) << seen_;
  for (const auto& id : {first_, second_}) {
    ASSERT_TRUE(next_line([&](const std::string& line) { return ecg_packet_of(line, id); }))
        << id << " does not stream\n"
        << seen_;
  }

  ASSERT_TRUE(env_.fake().close_notify_socket(closed));
  const auto warning = line_with("session ended");
  ASSERT_TRUE(warning) << seen_;
  EXPECT_TRUE(contains(*warning, "WARN")) << *warning;
  EXPECT_TRUE(contains(*warning, first_ + ": BlueZ closed the notification socket, session ended"))
      << *warning;

  // The other device streams on after the warning.
  for (int n = 0; n < 10; ++n) {
    ASSERT_TRUE(next_line([&](const std::string& line) { return ecg_packet_of(line, second_); }))
        << "packet " << n << " after the warning\n"
        << seen_;
  }
  // The ended session is gone from the list; what its device recorded can still be exported.
  const std::string only_second =
      R"({"list":{"devices":[{"id":")" + second_ + R"(","name":"pe_0E02"}]}})";
  std::optional<std::string> listed;
  for (int attempt = 0; attempt < 100 && listed != only_second; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(50ms);
    listed = ask("list devices", "list");
  }
  EXPECT_EQ(listed, only_second) << seen_;
  const auto csv_dir = home_.path() / "csv";
  const auto exported =
      ask("buffer export --handle " + first_ + " --format csv --dir " + csv_dir.string(),
          "buffer_export");
  ASSERT_TRUE(exported) << seen_;
  EXPECT_FALSE(test_support::read_csv(test_support::only_file(csv_dir, ".csv"))["ecg"].empty());

  ASSERT_TRUE(process_.write_input("quit\n"));
  EXPECT_EQ(process_.wait_exit(20s), 0);
}

}  // namespace
