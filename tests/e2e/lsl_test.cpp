// `orvane --lsl` as a lab runs it: with the stand-in liblsl, with none, and with a simulated
// device streaming to the real liblsl and a consumer of our own in a private network
// namespace.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/fake_bluez.hpp"
#include "support/lsl_stand_in.hpp"
#include "support/run_process.hpp"
#include "support/scratch_dir.hpp"

namespace {

using test_support::ProcessOptions;
using test_support::ProcessRun;

const std::string kStandInDir = std::filesystem::path(LSL_STAND_IN).parent_path().string();
constexpr const char* kMac = "AA:BB:CC:DD:EE:01";

ProcessRun orvane(const std::vector<std::string>& arguments, ProcessOptions options) {
  const auto run = test_support::run_process(ORVANE_BINARY, arguments, options);
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.timed_out) << "orvane did not end by itself";
  return run;
}

TEST(LslOutput, StartsAndEndsWithTheLibraryThere) {
  test_support::ScratchDir home;
  const auto run = orvane(
      {"--lsl"}, {.env = {"HOME=" + home.path().string(), "LD_LIBRARY_PATH=" + kStandInDir}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

TEST(LslOutput, WithoutTheLibraryStartUpEndsBeforeAnythingElse) {
  test_support::ScratchDir home;
  const auto run =
      orvane({"--lsl"},
             {.env = {"HOME=" + home.path().string(), "LD_LIBRARY_PATH=" + home.path().string()}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Error: failed to load liblsl: liblsl.so.2: cannot open shared object file: No such "
            "file or directory\n");
}

// The value the simulated device sends as ECG sample k, in its own counts.
double device_count(std::size_t k) {
  return std::trunc(1000.0 * std::sin(2.0 * M_PI * static_cast<double>(k) / 500.0));
}

// `values` are the device's samples `from`, `from` + 1, ... in order, in volts (one positive
// scale for all), `tolerance` relative to the largest value.
::testing::AssertionResult the_device_sequence(const std::vector<double>& values, std::size_t from,
                                               double tolerance) {
  if (values.size() < 112) {
    return ::testing::AssertionFailure() << "only " << values.size() << " samples";
  }
  // The scale from the largest count among those the values cover.
  std::size_t peak = 0;
  for (std::size_t k = 1; k < values.size(); ++k) {
    if (std::abs(device_count(k + from)) > std::abs(device_count(peak + from))) peak = k;
  }
  const double scale = values[peak] / device_count(peak + from);
  if (!(scale > 0)) return ::testing::AssertionFailure() << "scale " << scale;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (std::abs(values[k] - device_count(k + from) * scale) > tolerance * 1000 * scale) {
      return ::testing::AssertionFailure()
             << "sample " << k << " is " << values[k] << ", not " << device_count(k + from) * scale;
    }
  }
  return ::testing::AssertionSuccess();
}

// A simulated Pellion "PE_E2E" on the fake BlueZ, and a script that connects it, starts it,
// streams while the shell condition `going` holds (at most `rounds` tenths of a second), stops
// it and quits.
class LslEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.ok()) << env_.error();
    auto path = env_.fake().add_device("hci0", kMac,
                                       {{"Name", sim::dbus::Value(std::string("pe_e2e"))},
                                        {"Known", sim::dbus::Value(true)},
                                        {"ServiceData", sim::service_data("PE_E2E")}});
    ASSERT_TRUE(path) << path.error();
  }

  static std::string session(int rounds, const std::string& going = "true") {
    return "{ printf 'connect PE_E2E\\nstart\\n'; i=0; while " + going + " && [ $i -lt " +
           std::to_string(rounds) +
           " ]; do sleep 0.1; i=$((i+1)); done; printf 'stop\\n'; sleep 1; printf 'quit\\n'; } | "
           "'" ORVANE_BINARY "' --lsl --no-stdout-data";
  }

  // Whether the prompt answered the connect command at all.
  static bool connected(const ProcessRun& run) {
    return run.out.find("\"connect\"") != std::string::npos;
  }

  sim::BluezEnvironment env_;
  test_support::ScratchDir dir_;
};

TEST_F(LslEndToEnd, TheStandInSeesEverySampleTheDeviceSentInOrder) {
  const std::string log = (dir_ / "lsl.jsonl").string();
  const auto run = test_support::run_process(
      "/bin/sh", {"-c", session(20)},
      {.env = {"HOME=" + dir_.path().string(), "LD_LIBRARY_PATH=" + kStandInDir,
               "LSL_STAND_IN_LOG=" + log}});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(connected(run)) << run.out << run.err;
  const auto infos = test_support::LslStandIn::read_calls(log, "create_streaminfo");
  ASSERT_FALSE(infos.empty()) << run.out << run.err;
  EXPECT_EQ(infos[0]["name"], "PE_E2E:ecg");
  EXPECT_EQ(infos[0]["source_id"], kMac);
  std::vector<double> values;
  for (const auto& c : test_support::LslStandIn::read_calls(log, "push_sample_dtp")) {
    EXPECT_EQ(c["name"], "PE_E2E:ecg");
    values.push_back(c["values"][0]);
  }
  // The first frame after a start repeats its first value at time zero.
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(values[0], values[1]);
  values.erase(values.begin());
  EXPECT_EQ(values.size() % 112, 0u) << values.size();
  EXPECT_TRUE(the_device_sequence(values, 0, 1e-9));
}

TEST_F(LslEndToEnd, ARealConsumerFindsTheStreamAndReceivesTheSamplesInOrder) {
  const std::string real = ORVANE_REAL_LIBLSL_DIR;
  if (real.empty())
    GTEST_SKIP() << "no real liblsl built (scripts/liblsl.sh, ORVANE_REAL_LIBLSL_DIR)";
  // Discovery happens only inside a private network namespace with loopback alone; a machine
  // that cannot make one cannot run this test without touching a real network.
  const auto probe =
      test_support::run_process("/usr/bin/unshare", {"-n", "/bin/sh", "-c", "ip link set lo up"},
                                {.timeout = std::chrono::seconds(10)});
  if (probe.status != 0) GTEST_SKIP() << "no private network namespace here: " << probe.err;
  const std::string out = (dir_ / "consumer.out").string();
  // The consumer's own time limit bounds a failed run: the device streams only while the
  // consumer runs, and the consumer is ended once the program has quit.
  const std::string script =
      "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo || "
      "exit 3; '" LSL_CONSUMER "' 200 15 PE_E2E:ecg > '" +
      out + "' & consumer=$!; " + session(200, "kill -0 $consumer 2>/dev/null") +
      "; kill $consumer 2>/dev/null; wait $consumer; echo $? > '" + (dir_ / "rc").string() + "'";
  const auto run =
      test_support::run_process("/usr/bin/unshare", {"-n", "/bin/sh", "-c", script},
                                {.env = {"HOME=" + dir_.path().string(), "LD_LIBRARY_PATH=" + real},
                                 .timeout = std::chrono::seconds(40)});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(connected(run)) << run.out << run.err;
  ASSERT_EQ(test_support::read_file(dir_ / "rc"), "0\n") << test_support::read_file(out);

  std::istringstream lines(test_support::read_file(out));
  std::string word, name, type, source;
  int channels = 0;
  double rate = 0;
  lines >> word >> name >> type >> channels >> rate >> source;
  EXPECT_EQ(word + " " + name + " " + type, "stream PE_E2E:ecg ECG");
  EXPECT_EQ(channels, 1);
  EXPECT_GT(rate, 0.0);
  EXPECT_EQ(source, kMac);
  std::vector<double> values;
  while (lines >> word >> name) {
    double v = 0;
    lines >> v;
    values.push_back(v);
  }
  ASSERT_EQ(values.size(), 200u);
  // The consumer joins a running stream: find where in the device's sequence it came in.
  std::size_t from = 0;
  while (from < 500 && !the_device_sequence(values, from % 500, 1e-6)) ++from;
  EXPECT_LT(from, 500u) << "the samples are not the device's in order"
                        << test_support::read_file(out);
}

}  // namespace
