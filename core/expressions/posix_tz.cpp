/*
 * Turns a POSIX TZ rule text into a PosixTz and finds the UTC offset it gives at an instant. One
 * RuleReader cursor moves left to right through standard name and offset, then the optional
 * daylight name, offset and two dates; the first piece that does not fit ends the parse with no
 * value. The lookup converts both dates to UTC seconds for the years around the instant and
 * follows the latest change not after it.
 */
#include "core/expressions/posix_tz.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/expressions/calendar.hpp"

namespace orvandel::core::expr {
namespace {

// A failed read may leave the cursor part way, so callers give up instead of trying another form.
// The text is only viewed and must outlive the reader.
class RuleReader {
 public:
  explicit RuleReader(std::string_view text) : t_(text) {}

  bool at_end() const { return p_ == t_.size(); }
  bool peek(char c) const { return p_ < t_.size() && t_[p_] == c; }
  bool eat(char c) {
    if (!peek(c)) return false;
    ++p_;
    return true;
  }
  bool peek_offset_start() const {
    return p_ < t_.size() &&
           (t_[p_] == '+' || t_[p_] == '-' || std::isdigit(static_cast<unsigned char>(t_[p_])));
  }

  // A zone abbreviation: three or more letters, or <...> of letters, digits,
  // '+' and '-'.
  bool name() {
    std::size_t n = 0;
    if (eat('<')) {
      while (p_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[p_])) ||
                                t_[p_] == '+' || t_[p_] == '-')) {
        ++p_;
        ++n;
      }
      // The brackets are not counted: "<+11>" has three characters and passes, "<+1>" has two and
      // fails.
      return n >= 3 && eat('>');
    }
    while (p_ < t_.size() && std::isalpha(static_cast<unsigned char>(t_[p_]))) {
      ++p_;
      ++n;
    }
    return n >= 3;
  }

  // [+-]hh[:mm[:ss]] in seconds, hours at most `max_hours`.
  std::optional<std::int64_t> signed_time(int max_hours) {
    int sign = 1;
    if (eat('-')) sign = -1;
    else eat('+');
    // Three digits leave room for transition hours up to 167; `max_hours` does the real limiting.
    auto hours = number(3);
    if (!hours || *hours > max_hours) return std::nullopt;
    std::int64_t total = *hours * 3600;
    // Minutes first, then seconds, each optional. The sign is applied last so that it covers them
    // too: "-10:30" is -(36000 + 1800) = -37800.
    for (std::int64_t unit : {60, 1}) {
      if (!eat(':')) break;
      auto part = number(2);
      if (!part || *part > 59) return std::nullopt;
      total += *part * unit;
    }
    return sign * total;
  }

  std::optional<PosixTransitionDate> transition_date() {
    PosixTransitionDate date;
    if (eat('M')) {
      auto month = number(2);
      if (!month || *month < 1 || *month > 12 || !eat('.')) return std::nullopt;
      auto week = number(1);
      if (!week || *week < 1 || *week > 5 || !eat('.')) return std::nullopt;
      auto weekday = number(1);
      if (!weekday || *weekday > 6) return std::nullopt;
      date.kind = PosixTransitionDate::Kind::MonthWeekDay;
      date.month = static_cast<int>(*month);
      date.week = static_cast<int>(*week);
      date.weekday = static_cast<int>(*weekday);
    } else if (eat('J')) {
      auto day = number(3);
      if (!day || *day < 1 || *day > 365) return std::nullopt;
      date.kind = PosixTransitionDate::Kind::JulianNoLeap;
      date.day = static_cast<int>(*day);
    } else {
      auto day = number(3);
      if (!day || *day > 365) return std::nullopt;
      date.kind = PosixTransitionDate::Kind::ZeroBasedDay;
      date.day = static_cast<int>(*day);
    }
    // Without a time the default of 7200, 02:00, stays.
    if (eat('/')) {
      auto time = signed_time(167);
      if (!time) return std::nullopt;
      date.time_s = *time;
    }
    return date;
  }

 private:
  // One to `max_digits` ASCII digits.
  std::optional<std::int64_t> number(std::size_t max_digits) {
    // Digits beyond `max_digits` stay unread for the next step to refuse, which also keeps `v` far
    // from overflow.
    std::size_t start = p_;
    std::int64_t v = 0;
    while (p_ < t_.size() && p_ - start < max_digits &&
           std::isdigit(static_cast<unsigned char>(t_[p_]))) {
      v = v * 10 + (t_[p_] - '0');
      ++p_;
    }
    if (p_ == start) return std::nullopt;
    return v;
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

// The UTC second at which a transition happens in `year`, given the offset
// in force just before it.
std::int64_t transition_utc(const PosixTransitionDate& date, std::int64_t year,
                            std::int64_t offset_before_s) {
  std::int64_t day = 0;
  const std::int64_t jan1 = days_from_civil(year, 1, 1);
  switch (date.kind) {
    case PosixTransitionDate::Kind::JulianNoLeap:
      // February 29 is never counted: day 60 is always March 1.
      day = jan1 + date.day - 1 + (is_leap_year(year) && date.day >= 60 ? 1 : 0);
      break;
    case PosixTransitionDate::Kind::ZeroBasedDay:
      // February 29 is counted here: day 59 is February 29 in a leap year and March 1 otherwise.
      day = jan1 + date.day;
      break;
    case PosixTransitionDate::Kind::MonthWeekDay: {
      const std::int64_t first = days_from_civil(year, date.month, 1);
      const std::int64_t first_weekday = day_of_week(first) - 1;  // Sunday = 0
      // floor_mod keeps the step to the first such weekday within 0 to 6. For M3.2.0 with March 1
      // on a Saturday: floor_mod(0 - 6, 7) = 1, plus 7, gives March 9.
      day = first + floor_mod(date.weekday - first_weekday, 7) + 7 * (date.week - 1);
      // Only week 5 can run past the month, and stepping back a week then gives the last such
      // weekday.
      const std::int64_t month_end = first + days_in_month(year, date.month);
      while (day >= month_end) day -= 7;
      break;
    }
  }
  // Local time minus the offset is UTC: 02:00 at -18000 is 7200 + 18000 = 25200, 07:00 UTC.
  return day * 86400 + date.time_s - offset_before_s;
}

}  // namespace

std::optional<PosixTz> parse_posix_tz(std::string_view text) {
  RuleReader r(text);
  PosixTz tz;
  if (!r.name()) return std::nullopt;
  auto std_offset = r.signed_time(24);
  if (!std_offset) return std::nullopt;
  // POSIX counts offsets west of UTC as positive.
  tz.std_offset_s = -*std_offset;
  if (r.at_end()) return tz;

  if (!r.name()) return std::nullopt;
  tz.has_dst = true;
  tz.dst_offset_s = tz.std_offset_s + 3600;
  // The daylight offset may be left out, and signed_time would fail on the ',' that then follows.
  if (r.peek_offset_start()) {
    auto dst_offset = r.signed_time(24);
    if (!dst_offset) return std::nullopt;
    tz.dst_offset_s = -*dst_offset;
  }
  if (!r.eat(',')) return std::nullopt;
  auto start = r.transition_date();
  if (!start || !r.eat(',')) return std::nullopt;
  auto end = r.transition_date();
  if (!end || !r.at_end()) return std::nullopt;
  tz.dst_start = *start;
  tz.dst_end = *end;
  return tz;
}

std::int64_t posix_tz_offset_at(const PosixTz& tz, std::int64_t utc_seconds) {
  if (!tz.has_dst) return tz.std_offset_s;
  // The latest change at or before the instant, among those of the
  // neighbouring years. When a year's end of daylight time falls on the
  // next year's start (daylight time all year), the start wins.
  struct Change {
    std::int64_t at;
    bool to_dst;
  };
  // This is the UTC year, while rules use local years: a January 1 midnight change at +10:00 falls
  // on December 31 UTC, hence the next year below. The previous year covers instants before this
  // year's first change.
  const std::int64_t year = civil_from_days(floor_div(utc_seconds, 86400)).year;
  std::array<Change, 6> changes{};
  std::size_t n = 0;
  for (std::int64_t y = year - 1; y <= year + 1; ++y) {
    // Each change is timed with the offset it ends: standard for the start, daylight for the end.
    changes[n++] = {transition_utc(tz.dst_start, y, tz.std_offset_s), true};
    changes[n++] = {transition_utc(tz.dst_end, y, tz.dst_offset_s), false};
  }
  // Taking the latest change needs no order between start and end, so with M10.1.0,M4.1.0 a
  // January instant finds last October's start.
  std::optional<Change> latest;
  for (const Change& c : changes) {
    if (c.at > utc_seconds) continue;
    if (!latest || c.at > latest->at || (c.at == latest->at && c.to_dst)) latest = c;
  }
  // Without any change in three years' window the rule is malformed;
  // standard time is the sound reading.
  if (!latest || !latest->to_dst) return tz.std_offset_s;
  return tz.dst_offset_s;
}

}  // namespace orvandel::core::expr
