/*
 * Tests helpers that receive from a broadcast receiver while stepping over lags. Each lag goes to
 * the on_lag callback instead of being returned, and the next held message is returned. An empty
 * result ends the loop: on close for the awaiting form, and on empty or close for the non-blocking
 * form.
 */
#include "platform/runtime/lag.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/runtime/broadcast.hpp"
#include "support/runtime.hpp"

namespace platform::runtime {
namespace {

TEST(RecvPastLags, TellsTheLagThenGoesOnFromTheOldestHeldUntilClosed) {
  auto [tx, rx] = broadcast::channel<int>(4);
  // Capacity 4 with ten sends overwrites 0 to 5, so the receiver sees one lag of 6 and then 6 to
  // 9.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(tx.send(i));
  { auto gone = std::move(tx); }
  Runtime rt = test_support::make_runtime(1);
  std::vector<std::uint64_t> lags;
  auto received =
      rt.block_on([](broadcast::Receiver<int>& rx,
                     std::vector<std::uint64_t>& lags) -> asio::awaitable<std::vector<int>> {
        std::vector<int> received;
        auto on_lag = [&lags](std::uint64_t skipped) { lags.push_back(skipped); };
        while (auto message = co_await recv_past_lags(rx, on_lag)) received.push_back(*message);
        co_return received;
      }(rx, lags));
  EXPECT_EQ(lags, std::vector<std::uint64_t>{6});
  EXPECT_EQ(received, (std::vector<int>{6, 7, 8, 9}));
}

TEST(TryRecvPastLags, TakesWhatIsWaitingPastALagAndStopsAtNothingOrTheEnd) {
  auto [tx, rx] = broadcast::channel<int>(4);
  std::vector<std::uint64_t> lags;
  auto on_lag = [&lags](std::uint64_t skipped) { lags.push_back(skipped); };
  EXPECT_EQ(try_recv_past_lags(rx, on_lag), std::nullopt);  // nothing sent yet
  // Capacity 4 with six sends gives one lag of 2, then 2 to 5.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(tx.send(i));
  std::vector<int> taken;
  while (auto message = try_recv_past_lags(rx, on_lag)) taken.push_back(*message);
  EXPECT_EQ(lags, std::vector<std::uint64_t>{2});
  EXPECT_EQ(taken, (std::vector<int>{2, 3, 4, 5}));
  ASSERT_TRUE(tx.send(6));
  { auto gone = std::move(tx); }
  // The message sent before the close is still delivered.
  EXPECT_EQ(try_recv_past_lags(rx, on_lag), std::optional<int>(6));
  EXPECT_EQ(try_recv_past_lags(rx, on_lag), std::nullopt);  // closed
  // Only the single lag was ever reported; the later calls met none.
  EXPECT_EQ(lags.size(), 1u);
}

}  // namespace
}  // namespace platform::runtime
