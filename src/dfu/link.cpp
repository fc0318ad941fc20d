/*
 * Reads the bootloader's replies from a link's notification channel under a deadline, and formats
 * durations for the time-out message.
 */
#include "dfu/link.hpp"

#include <fmt/format.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "platform/runtime/select.hpp"

namespace orvane::dfu {

namespace rt = platform::runtime;
using asio::experimental::deferred;
using platform::Expected;
using platform::unexpected;

asio::awaitable<Expected<Bytes, std::string>> read_notification(DfuLink& link,
                                                                std::size_t capacity) {
  asio::steady_timer deadline(co_await asio::this_coro::executor, link.read_timeout());
  // Operations are built before the co_await (docs/conventions.md).
  auto next = link.notifications().async_recv(deferred);
  auto time_out = deadline.async_wait(asio::experimental::as_tuple(deferred));
  // The receive and the timer race in one select; a notification that is present is taken even
  // when the timer also fired.
  auto selected = co_await rt::select(std::move(next), std::move(time_out));
  auto& [notification, waited] = selected.results;
  if (notification) {
    if (notification->size() > capacity) {
      co_return unexpected(fmt::format("DFU notification ({} bytes) exceeds read buffer ({} bytes)",
                                       notification->size(), capacity));
    }
    co_return std::move(*notification);
  }
  // A receive that failed without being cancelled means the channel closed, which yields empty
  // bytes at once; only a cancelled receive reports the time-out.
  if (!rt::is_cancelled(notification)) co_return Bytes{};
  (void)waited;
  co_return unexpected(
      fmt::format("DFU read timed out after {}", duration_text(link.read_timeout())));
}

std::string duration_text(std::chrono::nanoseconds duration) {
  const auto ns = static_cast<std::uint64_t>(duration.count());
  struct Unit {
    std::uint64_t size;
    const char* suffix;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "µs"}};
  for (const auto& unit : kUnits) {
    if (ns < unit.size) continue;
    std::string text = std::to_string(ns / unit.size);
    // The remainder is padded to the unit's number of zeros, then trailing zeros are dropped:
    // 1500000000 ns gives 1 and 500000000, trimmed to 5, so 1.5s.
    std::string fraction =
        fmt::format("{:0{}}", ns % unit.size, std::to_string(unit.size).size() - 1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
    return text + unit.suffix;
  }
  // Below 1000 ns no unit applies, so the raw count is printed, as in 0ns.
  return std::to_string(ns) + "ns";
}

}  // namespace orvane::dfu
