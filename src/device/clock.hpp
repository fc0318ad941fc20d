// The host clock as the device model sees it: the wall clock (Unix time, independent of
// the time zone) and the host's local time zone. The decoder and the command encoder read
// time only through a `Clock`, so tests can run them at a fixed moment in a fixed zone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace orvane::device {

// A date and time as broken-down fields (no zone attached).
struct LocalDateTime {
  int year = 1970;
  unsigned month = 1;   // 1..12
  unsigned day = 1;     // 1..31
  unsigned hour = 0;    // 0..23
  unsigned minute = 0;  // 0..59
  unsigned second = 0;  // 0..59 (60 only for a leap second)

  bool operator==(const LocalDateTime&) const = default;
};

class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  // Now, on the host's wall clock.
  virtual TimePoint now() const = 0;
  // `t` as a date and time in the host's local zone.
  virtual LocalDateTime to_local(TimePoint t) const = 0;
  // Unix seconds of a date and time read in the host's local zone; nullopt when the fields
  // name no date and time that exists there (month 13, 31 April, a skipped hour).
  virtual std::optional<std::int64_t> from_local(const LocalDateTime& local) const = 0;

  // Convenience readings of `now()`; each call reads the clock once.
  double unix_seconds() const;              // with the fraction
  std::int64_t unix_millis() const;         // whole milliseconds, truncated
  std::int64_t unix_whole_seconds() const;  // whole seconds, truncated
  LocalDateTime local_now() const { return to_local(now()); }
};

// The real host clock and zone (the TZ rules of the C library). Shared and stateless.
std::shared_ptr<const Clock> system_clock();

// A clock set by hand, in a zone with a fixed offset from UTC (east positive). For tests
// and replay; `set` and `advance` may be called while others read it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint{},
                       std::chrono::seconds utc_offset = std::chrono::seconds{0});
  // The moment `local` names in the given zone.
  static std::shared_ptr<ManualClock> at_local(const LocalDateTime& local,
                                               std::chrono::seconds utc_offset = {});

  TimePoint now() const override;
  LocalDateTime to_local(TimePoint t) const override;
  std::optional<std::int64_t> from_local(const LocalDateTime& local) const override;

  void set(TimePoint t);
  void advance(std::chrono::nanoseconds by);

 private:
  std::atomic<std::int64_t> nanos_;
  std::chrono::seconds offset_;
};

}  // namespace orvane::device
