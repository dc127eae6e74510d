// The proleptic Gregorian calendar that every date operator shares: day
// numbers and civil dates, month arithmetic with the day clamped to the
// target month, ISO 8601 week dates, the supported date range and the date
// parts of a local instant.
//
// Instants are milliseconds since 1970-01-01T00:00:00Z without leap seconds;
// a day number counts days since 1970-01-01 (day 0). Everything here is a
// pure function; a failure is an empty optional, which the operators turn
// into no value. Callers keep years within kCalendarYearLimit, so that no
// formula below can overflow.
#pragma once

#include <cstdint>
#include <optional>

#include "core/bson/civil_date.hpp"
#include "core/numeric.hpp"

namespace orvandel::core::expr {

inline constexpr std::int64_t kMsPerSecond = 1000;
inline constexpr std::int64_t kMsPerMinute = 60 * kMsPerSecond;
inline constexpr std::int64_t kMsPerHour = 60 * kMsPerMinute;
inline constexpr std::int64_t kMsPerDay = 24 * kMsPerHour;
inline constexpr std::int64_t kMsPerWeek = 7 * kMsPerDay;

// The supported date range, both ends inclusive: 0001-01-01T00:00:00.000Z to
// 9999-12-31T23:59:59.999Z.
inline constexpr std::int64_t kMinDateMs = -62'135'596'800'000;
inline constexpr std::int64_t kMaxDateMs = kMinDateMs + 315'537'897'599'999;

// The years over which ISO week dates and named time zones are computed.
inline constexpr std::int64_t kIsoMinYear = -262'143;
inline constexpr std::int64_t kIsoMaxYear = 262'142;

// The largest magnitude of a year the day-number formulas take (far beyond
// every year an int64 instant reaches, far below any overflow).
inline constexpr std::int64_t kCalendarYearLimit = std::int64_t{1} << 40;

// Floor division and the matching non-negative remainder; `b` > 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// Day numbers and dates (civil_date.hpp); here |year| stays within
// kCalendarYearLimit.
using core::CivilDate;
using core::civil_from_days;
using core::days_from_civil;

bool is_leap_year(std::int64_t year);
// 28 to 31; `month` 1 to 12.
int days_in_month(std::int64_t year, int month);

// An instant split into its day number and its time of day (0 to
// kMsPerDay - 1, also before 1970).
struct DayAndTime {
  std::int64_t day = 0;
  std::int64_t ms_of_day = 0;
};
DayAndTime split_instant(std::int64_t ms);

bool in_supported_range(Int128 ms);

// `ms` moved by `months` calendar months, keeping the time of day and
// clamping the day to the target month (Jan 31 + 1 month is Feb 28 or 29).
// None when the target year lies outside 1 to 9999.
std::optional<std::int64_t> add_months_to_date(std::int64_t ms, Int128 months);

struct IsoWeekDate {
  std::int64_t week_year = 0;
  int week = 1;  // 1 to 53
  bool operator==(const IsoWeekDate&) const = default;
};
// The ISO week-year and week of a date; none for an invalid date or a year
// outside kIsoMinYear to kIsoMaxYear.
std::optional<IsoWeekDate> iso_week_of_ymd(std::int64_t year, int month, int day);
// The day number of the Monday of week 1 of an ISO week-year (the Monday on
// or before January 4); none outside kIsoMinYear to kIsoMaxYear.
std::optional<std::int64_t> iso_week_year_start_days(std::int64_t week_year);

// 1 (Sunday) to 7 (Saturday), and 1 (Monday) to 7 (Sunday).
int day_of_week(std::int64_t day_number);
int iso_day_of_week(std::int64_t day_number);

// The date parts of a local instant, numbered as the operators know them.
enum class DatePart {
  Year = 0,
  Month = 1,
  DayOfMonth = 2,
  Hour = 3,
  Minute = 4,
  Second = 5,
  Millisecond = 6,
  DayOfWeek = 7,    // 1 (Sunday) to 7
  DayOfYear = 8,    // 1 to 366
  Week = 9,         // 0 to 53, weeks starting on Sunday, week 1 at the first Sunday
  IsoWeek = 10,     // 1 to 53
  IsoDayOfWeek = 11,
  IsoWeekYear = 12,
};

// One part of a local instant (an instant plus its zone offset). Fails only
// for the ISO parts, outside their year range.
std::optional<std::int32_t> local_date_part(DatePart part, std::int64_t local_ms);

}  // namespace orvandel::core::expr
