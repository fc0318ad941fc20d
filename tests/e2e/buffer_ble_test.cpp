// A simulated device streams to the orvane binary over the fake BlueZ; the buffer commands on
// the command port return exactly the samples it sent.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/writer.hpp"
#include "sim/fake_bluez.hpp"
#include "support/command_port.hpp"
#include "support/frame_builder.hpp"
#include "support/run_process.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;
using platform::dbus::Value;

// One whole reply: the port writes replies back to back with no delimiter, so a reply ends
// where its outermost object closes. Empty when the port closes first.
std::string next_reply(int fd) {
  std::string text;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  while (true) {
    const std::string byte = test_support::receive(fd, 1);
    if (byte.empty()) return "";
    text += byte;
    const char c = byte[0];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return text;
    }
  }
}

std::string ask(int fd, std::string_view line) {
  test_support::send_text(fd, line);
  return next_reply(fd);
}

TEST(BufferOverBle, PullReturnsExactlyTheSamplesTheDeviceSent) {
  sim::BluezEnvironment env;
  ASSERT_TRUE(env.ok()) << env.error();
  auto device = env.fake().add_device("hci0", "AA:00:00:00:15:01",
                                      {{"Name", Value("pe_1501")}, {"Known", Value(true)}});
  ASSERT_TRUE(device) << device.error();

  const int port = test_support::free_port();
  test_support::ScratchDir home;
  test_support::ProcessRun run;
  // Joins on every way out of the test, a failed assertion included.
  std::jthread runner([&] {
    run = test_support::run_process(
        ORVANE_BINARY, {"--no-stdout-data", "--tcp-in", "127.0.0.1:" + std::to_string(port)},
        {.env = {"HOME=" + home.path().string()}, .timeout = 30000ms});
  });
  int fd = -1;
  for (int attempt = 0; attempt < 400 && fd < 0; ++attempt) {
    fd = test_support::try_connect(port);
    if (fd < 0) std::this_thread::sleep_for(25ms);
  }
  ASSERT_GE(fd, 0);

  ASSERT_EQ(ask(fd, "connect pe_1501"),
            R"({"connect":{"id":"AA:00:00:00:15:01","name":"pe_1501","device":"Pellion",)"
            R"("connected":true}})");

  // Three ECG frames, and what a fresh model decodes from them.
  std::vector<platform::dbus::Bytes> frames;
  test_support::Decoder decoder;
  std::vector<double> expected;
  for (std::int16_t n = 0; n < 3; ++n) {
    test_support::Frame frame(0x00);
    frame.i16_le(3, static_cast<std::int16_t>(100 * (n + 1)));
    frames.emplace_back(frame.bytes().begin(), frame.bytes().end());
    for (const auto& packet : decoder.decode(frame)) {
      const auto& values = packet.data.at(orvane::device::BioChannel::Ecg);
      expected.insert(expected.end(), values.begin(), values.end());
    }
  }
  ASSERT_FALSE(expected.empty());
  ASSERT_TRUE(env.fake().inject_frames(*device, frames));

  // The packets reach the buffer a moment after the device sent them.
  const std::string filed = "\"num_samples\":" + std::to_string(expected.size());
  std::string listed;
  for (int attempt = 0; attempt < 100 && listed.find(filed) == std::string::npos; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(50ms);
    listed = ask(fd, "buffer list");
  }
  EXPECT_NE(listed.find(R"("sensors":[{"name":"ecg",)" + filed + "}]"), std::string::npos)
      << listed;

  platform::json::Writer values;
  values.begin_array();
  for (double v : expected) values.number(v);
  values.end_array();
  const std::string pulled = ask(fd, "buffer pull -s ecg");
  EXPECT_NE(pulled.find(R"("values":{"ecg":)" + values.str() + "}"), std::string::npos) << pulled;

  test_support::send_text(fd, "quit");
  runner.join();
  ::close(fd);
  EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
