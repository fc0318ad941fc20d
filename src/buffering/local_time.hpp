// Local wall-clock times of recordings: an instant with the UTC offset the local zone gave it,
// read from the C library's zone rules (TZ or the system's zone).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::buffering {

struct LocalTime {
  std::chrono::sys_time<std::chrono::nanoseconds> instant;
  std::chrono::seconds utc_offset{0};

  // Two local times are the same when they are the same instant, whatever their offsets.
  bool same_instant(const LocalTime& other) const { return instant == other.instant; }
};

// Now, from the system clock, in the local zone.
LocalTime local_now();

// The one instant at which the local zone shows this wall-clock time; none when the fields
// are no date of the proleptic Gregorian calendar or no time of day (hour 0-23, minute and
// second 0-59), or when the zone shows that time never (a gap of a clock change) or twice
// (an overlap).
std::optional<LocalTime> local_time_of(std::int32_t year, std::uint32_t month, std::uint32_t day,
                                       std::uint32_t hour, std::uint32_t minute,
                                       std::uint32_t second);

// "%Y-%m-%d %H:%M:%S" as the clock in its own offset showed it.
std::string format_local(const LocalTime& time);

}  // namespace orvane::buffering
