/*
 * Splits millisecond instants into a day number, counted from 1970-01-01, and a time of day, then
 * derives calendar parts, weekdays, ISO weeks and month shifts from them. Both add_months_to_date
 * and local_date_part begin with split_instant and turn the day into a civil date. Week
 * calculations work on day numbers, so they cross year ends without special cases. The functions
 * share no state, and those returning an optional leave it empty when a date or result is out of
 * bounds.
 */
#include "core/expressions/calendar.hpp"

#include <algorithm>

namespace orvandel::core::expr {

bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Months outside 1 to 12 fall into the 31-day default, so callers must check the month first.
int days_in_month(std::int64_t year, int month) {
  switch (month) {
    case 2: return is_leap_year(year) ? 29 : 28;
    case 4: case 6: case 9: case 11: return 30;
    default: return 31;
  }
}

// Flooring keeps the time of day non-negative before 1970: -1 ms becomes day -1 at 86399999 ms,
// not day 0 at -1.
DayAndTime split_instant(std::int64_t ms) {
  return DayAndTime{floor_div(ms, kMsPerDay), floor_mod(ms, kMsPerDay)};
}

// Both limits are included. The 128-bit parameter lets callers test a sum before narrowing it.
bool in_supported_range(Int128 ms) {
  const Int128 since_min = ms - kMinDateMs;
  return since_min >= 0 && since_min <= Int128{kMaxDateMs} - kMinDateMs;
}

std::optional<std::int64_t> add_months_to_date(std::int64_t ms, Int128 months) {
  const DayAndTime split = split_instant(ms);
  const CivilDate date = civil_from_days(split.day);
  // Beyond these bounds the target year is outside 1 to 9999 anyway.
  constexpr Int128 kMonthBound = Int128{1} << 100;
  // This must precede the addition below, which could otherwise overflow even 128 bits.
  if (months > kMonthBound || months < -kMonthBound) return std::nullopt;
  const Int128 k = Int128{date.month - 1} + months;
  Int128 year_shift = k / 12;
  Int128 month_index = k % 12;
  // C++ division truncates toward zero: one month before January gives k = -1, shift 0 and index
  // -1, corrected here to December of the previous year.
  if (month_index < 0) {
    month_index += 12;
    year_shift -= 1;
  }
  const Int128 year = Int128{date.year} + year_shift;
  if (year < 1 || year > 9999) return std::nullopt;
  const auto new_year = static_cast<std::int64_t>(year);
  const int new_month = static_cast<int>(month_index) + 1;
  // The day is cut to the target month's length: 31 January 2024 plus one month is 29 February.
  const int new_day = std::min(date.day, days_in_month(new_year, new_month));
  const Int128 result =
      Int128{days_from_civil(new_year, new_month, new_day)} * kMsPerDay + split.ms_of_day;
  if (!in_supported_range(result)) return std::nullopt;
  return static_cast<std::int64_t>(result);
}

int day_of_week(std::int64_t day_number) {
  // 1970-01-01 was a Thursday.
  return static_cast<int>(floor_mod(day_number + 4, 7)) + 1;
}

// Monday is 1 and Sunday 7, whereas day_of_week starts with Sunday as 1.
int iso_day_of_week(std::int64_t day_number) {
  return static_cast<int>(floor_mod(day_number + 3, 7)) + 1;
}

std::optional<IsoWeekDate> iso_week_of_ymd(std::int64_t year, int month, int day) {
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (year < kIsoMinYear || year > kIsoMaxYear) return std::nullopt;
  const std::int64_t d = days_from_civil(year, month, day);
  // The week belongs to the year of its Thursday.
  const std::int64_t thursday = d + 4 - iso_day_of_week(d);
  const std::int64_t week_year = civil_from_days(thursday).year;
  // For 1 January 2021, a Friday, the Thursday is 31 December 2020, so the result is week 365 / 7
  // + 1 = 53 of 2020.
  const std::int64_t week = (thursday - days_from_civil(week_year, 1, 1)) / 7 + 1;
  return IsoWeekDate{week_year, static_cast<int>(week)};
}

std::optional<std::int64_t> iso_week_year_start_days(std::int64_t week_year) {
  if (week_year < kIsoMinYear || week_year > kIsoMaxYear) return std::nullopt;
  // 4 January always lies in ISO week 1, so stepping back to its Monday gives the start, which may
  // fall in the previous December.
  const std::int64_t jan4 = days_from_civil(week_year, 1, 4);
  return jan4 - (iso_day_of_week(jan4) - 1);
}

// The instant must already be shifted to local time; no zone is applied here.
std::optional<std::int32_t> local_date_part(DatePart part, std::int64_t local_ms) {
  const auto [day, time] = split_instant(local_ms);
  const CivilDate date = civil_from_days(day);
  const auto i32 = [](std::int64_t v) { return std::optional<std::int32_t>(static_cast<std::int32_t>(v)); };
  const auto day_of_year = [&] { return day - days_from_civil(date.year, 1, 1) + 1; };
  switch (part) {
    case DatePart::Year: return i32(date.year);
    case DatePart::Month: return i32(date.month);
    case DatePart::DayOfMonth: return i32(date.day);
    case DatePart::Hour: return i32(time / kMsPerHour);
    case DatePart::Minute: return i32((time / kMsPerMinute) % 60);
    case DatePart::Second: return i32((time / kMsPerSecond) % 60);
    case DatePart::Millisecond: return i32(time % kMsPerSecond);
    case DatePart::DayOfWeek: return i32(day_of_week(day));
    case DatePart::DayOfYear: return i32(day_of_year());
    case DatePart::Week: {
      const std::int64_t jan1 = days_from_civil(date.year, 1, 1);
      const std::int64_t jan1_weekday = day_of_week(jan1) - 1;  // Sunday = 0
      const std::int64_t first_sunday = jan1_weekday == 0 ? 0 : 7 - jan1_weekday;
      const std::int64_t j = day_of_year() - 1;
      // Weeks start on Sunday, and days before the first Sunday are week 0. In 2021 first_sunday
      // is 2, so 1 January is week 0 and 3 January week 1.
      return i32(j < first_sunday ? 0 : (j - first_sunday) / 7 + 1);
    }
    case DatePart::IsoWeek:
    case DatePart::IsoWeekYear: {
      const auto iso = iso_week_of_ymd(date.year, date.month, date.day);
      if (!iso) return std::nullopt;
      return i32(part == DatePart::IsoWeek ? iso->week : iso->week_year);
    }
    case DatePart::IsoDayOfWeek: return i32(iso_day_of_week(day));
  }
  return std::nullopt;
}

}  // namespace orvandel::core::expr
