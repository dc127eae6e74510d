// Day numbers (days since 1970-01-01) and proleptic Gregorian dates, the one
// conversion both the Debug text of a date and the date expressions use.
//
// The era arithmetic of 400-year cycles (146097 days) is exact for negative
// years too, so that dates before 1970 and before the year 1 need no special
// case. Pure and constexpr; no range checks (callers bound the year).
#pragma once

#include <cstdint>

namespace orvandel::core {

struct CivilDate {
  std::int64_t year = 1970;  // astronomical: 0 is the year before 1
  int month = 1;             // 1 to 12
  int day = 1;               // 1 to 31
  bool operator==(const CivilDate&) const = default;
};

// The day number of a date. The day is taken as given (day 0 is the day
// before the 1st, day 32 runs into the next month); the month must be 1 to
// 12.
constexpr std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr CivilDate civil_from_days(std::int64_t day_number) {
  const std::int64_t z = day_number + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace orvandel::core
