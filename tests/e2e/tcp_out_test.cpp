// The TCP data port of the orvane binary on loopback while no device streams.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/child_process.hpp"
#include "support/command_port.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;

// The descriptors `pid` holds open.
int descriptors(pid_t pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n;
}

// Polls until `pid` holds `wanted` descriptors or fewer (at most, when `at_most`) or at least
// that many; false after five seconds.
bool descriptors_reach(pid_t pid, int wanted, bool at_most) {
  for (int i = 0; i < 500; ++i) {
    const int n = descriptors(pid);
    if (at_most ? n <= wanted : n >= wanted) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Subscribers that came and went while nothing streamed stayed half-closed, each holding a
// descriptor until the next packet, so enough of them used up the process's descriptors.
TEST(DataPort, SubscribersThatCloseAreLetGoWhileNothingStreams) {
  test_support::ScratchDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  const int port = test_support::free_port();
  sim::ChildProcess orvane;
  // At its prompt on an open pipe: it runs until told to quit.
  ASSERT_EQ(orvane.start({ORVANE_BINARY, "--tcp-out", "127.0.0.1:" + std::to_string(port),
                          "--no-stdout-data"},
                         /*quiet=*/true, /*with_input=*/true),
            std::nullopt);
  int probe = -1;
  for (int attempt = 0; attempt < 400 && probe < 0; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(25ms);
    probe = test_support::try_connect(port);
  }
  ASSERT_GE(probe, 0) << "the data port never listened";
  ::close(probe);
  std::this_thread::sleep_for(300ms);  // start-up settles
  const int settled = descriptors(orvane.pid());
  ASSERT_GT(settled, 0);

  constexpr int kSubscribers = 200;
  std::vector<int> subscribers;
  for (int i = 0; i < kSubscribers; ++i) {
    const int fd = test_support::try_connect(port);
    ASSERT_GE(fd, 0) << "subscriber " << i;
    subscribers.push_back(fd);
  }
  // Every one taken on: each holds a descriptor of the program.
  EXPECT_TRUE(descriptors_reach(orvane.pid(), settled + kSubscribers, /*at_most=*/false))
      << descriptors(orvane.pid());
  for (int fd : subscribers) ::close(fd);
  EXPECT_TRUE(descriptors_reach(orvane.pid(), settled, /*at_most=*/true))
      << descriptors(orvane.pid()) << " descriptors, " << settled << " before the subscribers";

  ASSERT_TRUE(orvane.write_input("quit\n"));
  orvane.close_input();
  EXPECT_EQ(orvane.wait_exit(20s), 0);
}

}  // namespace
