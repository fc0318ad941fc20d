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

// Reads replies until `text` holds `needle` or the port closes (bounded by the program's own
// time limit).
std::string receive_until(int fd, std::string_view needle) {
  std::string text;
  while (text.find(needle) == std::string::npos) {
    const std::string more = test_support::receive(fd, 1);
    if (more.empty()) break;
    text += more;
  }
  return text;
}

// Needs the device manager to answer `connect`; enable once it does.
TEST(BufferOverBle, DISABLED_PullReturnsExactlyTheSamplesTheDeviceSent) {
  sim::BluezEnvironment env;
  ASSERT_TRUE(env.ok()) << env.error();
  auto device = env.fake().add_device("hci0", "AA:00:00:00:15:01",
                                      {{"Name", Value("pe_1501")}, {"Known", Value(true)}});
  ASSERT_TRUE(device) << device.error();

  const int port = test_support::free_port();
  test_support::ScratchDir home;
  test_support::ProcessRun run;
  std::thread runner([&] {
    run =
        test_support::run_process(ORVANE_BINARY, {"--tcp-in", "127.0.0.1:" + std::to_string(port)},
                                  {.env = {"HOME=" + home.path().string()}, .timeout = 30000ms});
  });
  int fd = -1;
  for (int attempt = 0; attempt < 400 && fd < 0; ++attempt) {
    fd = test_support::try_connect(port);
    if (fd < 0) std::this_thread::sleep_for(25ms);
  }
  ASSERT_GE(fd, 0);

  test_support::send_text(fd, "connect pe_1501");
  EXPECT_NE(receive_until(fd, "}}").find("\"connect\""), std::string::npos);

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
  ASSERT_TRUE(env.fake().inject_frames(*device, frames));

  test_support::send_text(fd, "buffer list");
  const std::string listed = receive_until(fd, "]}}");
  EXPECT_NE(listed.find("\"num_samples\":" + std::to_string(expected.size())), std::string::npos)
      << listed;

  test_support::send_text(fd, "buffer pull -s ecg");
  const std::string pulled = receive_until(fd, "]}}]}}");
  platform::json::Writer values;
  values.begin_array();
  for (double v : expected) values.number(v);
  values.end_array();
  EXPECT_NE(pulled.find("\"ecg\":" + values.str()), std::string::npos) << pulled;

  test_support::send_text(fd, "quit");
  runner.join();
  ::close(fd);
  EXPECT_EQ(run.status, 0);
}

}  // namespace
