// The POSIX TZ rule that a zone file carries after its explicit transitions
// ("EST5EDT,M3.2.0,M11.1.0", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0"). The
// system's zone files list transitions only up to 2037; later instants take
// their offset from this rule, so that daylight saving keeps being applied.
//
// Accepted: names of three or more letters or in angle brackets, offsets
// [+-]hh[:mm[:ss]], and transition dates Jn, n and Mm.w.d with an optional
// /time, whose hours may run from -167 to 167 (the zone file extension).
// A DST name without transition rules is not accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvandel::core::expr {

struct PosixTransitionDate {
  enum class Kind { JulianNoLeap, ZeroBasedDay, MonthWeekDay };
  Kind kind = Kind::MonthWeekDay;
  int day = 0;      // Jn: 1 to 365; n: 0 to 365
  int month = 1;    // Mm.w.d
  int week = 1;     // 1 to 5 (5: the last)
  int weekday = 0;  // 0 (Sunday) to 6
  std::int64_t time_s = 7200;  // local time of day of the change
};

struct PosixTz {
  // Offsets east of UTC, in seconds.
  std::int64_t std_offset_s = 0;
  bool has_dst = false;
  std::int64_t dst_offset_s = 0;
  PosixTransitionDate dst_start;  // in local standard time
  PosixTransitionDate dst_end;    // in local daylight time
};

std::optional<PosixTz> parse_posix_tz(std::string_view text);

// The offset east of UTC, in seconds, in force at a UTC instant given in
// seconds. The instant's year must lie within ±kCalendarYearLimit.
std::int64_t posix_tz_offset_at(const PosixTz& tz, std::int64_t utc_seconds);

}  // namespace orvandel::core::expr
