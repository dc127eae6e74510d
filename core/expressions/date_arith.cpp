// $dateAdd, $dateSubtract, $dateDiff, $dateTrunc, $tsSecond, $tsIncrement.
//
// All of it in UTC: these operators read no time zone. Amounts and bin sizes
// are exact integers of up to 128 bits and every product is checked, so a
// huge amount gives no value instead of a wrapped date.
#include <string_view>

#include "core/expressions/date_operators.hpp"
#include "core/expressions/numbers.hpp"

namespace orvandel::core::expr {
namespace {

// Millisecond to Week have a fixed length and are handled as milliseconds; Month, Quarter and Year
// vary in length and go through calendar fields.
enum class Unit { Millisecond, Second, Minute, Hour, Day, Week, Month, Quarter, Year };

std::optional<Unit> unit_of(std::string_view text) {
  static constexpr std::pair<std::string_view, Unit> kUnits[] = {
      {"millisecond", Unit::Millisecond}, {"second", Unit::Second}, {"minute", Unit::Minute},
      {"hour", Unit::Hour},               {"day", Unit::Day},       {"week", Unit::Week},
      {"month", Unit::Month},             {"quarter", Unit::Quarter}, {"year", Unit::Year},
  };
  for (const auto& [name, unit] : kUnits)
    if (name == text) return unit;
  return std::nullopt;
}

// The size in milliseconds of a unit of fixed length.
std::optional<std::int64_t> fixed_unit_ms(Unit unit) {
  switch (unit) {
    case Unit::Millisecond: return 1;
    case Unit::Second: return kMsPerSecond;
    case Unit::Minute: return kMsPerMinute;
    case Unit::Hour: return kMsPerHour;
    case Unit::Day: return kMsPerDay;
    case Unit::Week: return kMsPerWeek;
    default: return std::nullopt;
  }
}

// The "unit" argument evaluated: a known unit name, else none.
std::optional<Unit> eval_unit(const Document& doc, const EvalContext& ctx) {
  const Value* expression = doc.get("unit");
  if (expression == nullptr) return std::nullopt;
  EvalResult v = eval_expr(*expression, ctx);
  if (!v || !v->is_string()) return std::nullopt;
  return unit_of(v->get<std::string>());
}

// Takes an optional so that a checked product or sum can be passed on directly, empty or not. The
// range test must come before the cast, since only then is the value known to fit an int64.
std::optional<std::int64_t> date_in_range(std::optional<Int128> ms) {
  if (!ms || !in_supported_range(*ms)) return std::nullopt;
  return static_cast<std::int64_t>(*ms);
}

// Fixed units are added as milliseconds, calendar units as whole months: 2 quarters are 6 months,
// so 31 August plus 2 quarters lands on the last day of February.
std::optional<std::int64_t> add_date_units(std::int64_t t, Unit unit, Int128 amount) {
  if (auto size = fixed_unit_ms(unit)) {
    auto delta = checked_mul<Int128>(amount, *size);
    if (!delta) return std::nullopt;
    return date_in_range(checked_add<Int128>(t, *delta));
  }
  const std::int64_t months_per_unit = unit == Unit::Month ? 1 : unit == Unit::Quarter ? 3 : 12;
  auto months = checked_mul<Int128>(amount, months_per_unit);
  if (!months) return std::nullopt;
  return add_months_to_date(t, *months);
}

// Non-negative remainder for a positive divisor.
Int128 floor_mod_128(Int128 a, Int128 b) {
  // C++ gives the remainder the sign of the dividend: -3 % 5 is -3, and adding 5 makes it 2, so
  // round_down takes -3 to -5 and not to 0.
  const Int128 r = a % b;
  return r < 0 ? r + b : r;
}

// `value` rounded down to a multiple of `bin` (> 0), counting from 0.
Int128 round_down(Int128 value, Int128 bin) { return value - floor_mod_128(value, bin); }

// Each unit counts its bins from its own origin: milliseconds, seconds, minutes and hours from the
// start of the enclosing second, minute, hour or day, months and quarters from January, days from
// day 0, weeks from a Monday and years from year 1. A bin larger than the enclosing period
// therefore gives that period's start.
std::optional<std::int64_t> truncate_date(std::int64_t t, Unit unit, Int128 bin) {
  const auto [day, time] = split_instant(t);
  const CivilDate civil = civil_from_days(day);
  // Before the origin a huge bin rounds down to minus the bin itself, so this product can overflow
  // and must be checked.
  const auto scaled = [](Int128 count, std::int64_t size) {
    return checked_mul<Int128>(count, size);
  };
  const auto first_of_month = [](Int128 year, Int128 month) -> std::optional<Int128> {
    // Keeps the formulas within their year limit; such dates are out of
    // range anyway.
    if (year < 1 || year > 9999) return std::nullopt;
    return Int128{days_from_civil(static_cast<std::int64_t>(year),
                                  static_cast<std::int64_t>(month), 1)} * kMsPerDay;
  };
  const Int128 day_start = Int128{day} * kMsPerDay;
  std::optional<Int128> result;
  switch (unit) {
    case Unit::Millisecond:
      // With 234 ms into the second and a bin of 100, 34 ms are taken off.
      result = Int128{t} - floor_mod_128(time % kMsPerSecond, bin);
      break;
    case Unit::Second: {
      const Int128 minute_start = Int128{t} - time % kMsPerMinute;
      // With 37 seconds and a bin of 15 the result is second 30.
      const std::int64_t s = time / kMsPerSecond % 60;
      result = minute_start + round_down(s, bin) * kMsPerSecond;
      break;
    }
    case Unit::Minute: {
      const Int128 hour_start = Int128{t} - time % kMsPerHour;
      const std::int64_t m = time / kMsPerMinute % 60;
      result = hour_start + round_down(m, bin) * kMsPerMinute;
      break;
    }
    case Unit::Hour:
      result = day_start + round_down(time / kMsPerHour, bin) * kMsPerHour;
      break;
    case Unit::Day:
      // Day -1 with a bin of 7 goes back to day -7.
      result = scaled(round_down(day, bin), kMsPerDay);
      break;
    case Unit::Week: {
      // Weeks since Monday 1970-01-05.
      const std::int64_t w = floor_div(day - 4, 7);
      // The 4 days shift the Monday origin back to day numbers: day 3, a Sunday, is week -1 and
      // starts on day -3. An overflow leaves the result empty.
      if (auto weeks = scaled(round_down(w, bin), kMsPerWeek)) result = *weeks + 4 * kMsPerDay;
      break;
    }
    case Unit::Month:
      // August with a bin of 5 gives 8 - (7 mod 5) = 6, June; the bins start in January, June and
      // November.
      result = first_of_month(civil.year, civil.month - floor_mod_128(civil.month - 1, bin));
      break;
    case Unit::Quarter: {
      // Quarters count from 0 here: August is 2, and a bin of 2 keeps it at 2, whose first month
      // is 3 * 2 + 1 = 7, July.
      const std::int64_t q = (civil.month - 1) / 3;
      result = first_of_month(civil.year, 3 * round_down(q, bin) + 1);
      break;
    }
    case Unit::Year:
      // Year 2024 with a bin of 5 gives 2024 - (2023 mod 5) = 2021.
      result = first_of_month(civil.year - floor_mod_128(civil.year - 1, bin), 1);
      break;
  }
  return date_in_range(result);
}

// The number of `unit` between two instants; none when it cannot be given.
std::optional<Int128> date_difference(std::int64_t start, std::int64_t end, Unit unit) {
  // Widened first, as the difference of two int64 values may not fit in an int64.
  const Int128 delta = Int128{end} - start;
  const CivilDate a = civil_from_days(split_instant(start).day);
  const CivilDate b = civil_from_days(split_instant(end).day);
  // Rounds toward minus infinity, so an end 1 ms before the start is -1 day. Days are elapsed
  // 24-hour spans, not midnights crossed.
  const auto floor_div_128 = [](Int128 x, Int128 y) { return (x - floor_mod_128(x, y)) / y; };
  switch (unit) {
    case Unit::Day: return floor_div_128(delta, kMsPerDay);
    case Unit::Week: return floor_div_128(floor_div_128(delta, kMsPerDay), 7);
    case Unit::Month:
      // A month counts once its day is reached, with the time of day ignored: 15 January to 14
      // March is 2 - 1 = 1.
      return Int128{12} * (b.year - a.year) + b.month - a.month - (b.day < a.day ? 1 : 0);
    case Unit::Year: {
      // The year counts from the anniversary on: 2020-03-10 to 2023-03-09 is 2.
      const bool before = b.month < a.month || (b.month == a.month && b.day < a.day);
      return Int128{b.year} - a.year - (before ? 1 : 0);
    }
    case Unit::Quarter:
      // Counts quarter boundaries crossed, whatever the day: 2023-12-31 to 2024-01-01 is 4 + 0 - 3
      // = 1.
      return Int128{4} * (b.year - a.year) + (b.month - 1) / 3 - (a.month - 1) / 3;
    default: break;
  }
  // The small units only while the difference is exact in a double's 53
  // bits after scaling to microseconds.
  const Int128 magnitude = delta < 0 ? -delta : delta;
  // The limit is about 285 years in either direction.
  if (magnitude * 1000 > (Int128{1} << 53)) return std::nullopt;
  switch (unit) {
    case Unit::Hour: return floor_div_128(delta, kMsPerHour);
    case Unit::Minute: return floor_div_128(delta, kMsPerMinute);
    case Unit::Second: return delta / kMsPerSecond;
    default: return delta;
  }
}

}  // namespace

// A missing startDate or amount reads as Null, and Null is answered before the unit or the kind of
// startDate is checked. A null amount thus gives Null even with an unknown unit.
EvalResult eval_date_add_subtract(const Value& operand, const EvalContext& ctx, int sign) {
  const Document* doc = operand.as_document();
  if (doc == nullptr) return std::nullopt;
  const DateArgument start = eval_date_argument(doc->get("startDate"), ctx);
  if (start.kind == DateArgument::Kind::NoValue) return std::nullopt;
  EvalResult amount = Value(Null{});
  if (const Value* a = doc->get("amount")) amount = eval_expr(*a, ctx);
  if (!amount) return std::nullopt;
  if (start.kind == DateArgument::Kind::Null || amount->is_null()) return Value(Null{});
  if (start.kind != DateArgument::Kind::Date) return std::nullopt;
  const std::optional<Unit> unit = eval_unit(*doc, ctx);
  if (!unit) return std::nullopt;
  std::optional<Int128> n = integral_to_i128(*amount);
  if (!n) return std::nullopt;
  // The lowest Int128 has no positive counterpart, so negating it leaves n empty.
  if (sign < 0) n = checked_neg(*n);
  if (!n) return std::nullopt;
  auto result = add_date_units(start.ms, *unit, *n);
  if (!result) return std::nullopt;
  return Value(DateTime{*result});
}

// Presence is checked up front because eval_date_argument would report a missing date as Null.
// Both dates are evaluated before Null is answered, so a failing endDate wins over a null
// startDate.
EvalResult eval_date_diff(const Value& operand, const EvalContext& ctx) {
  const Document* doc = operand.as_document();
  if (doc == nullptr || !doc->contains("startDate") || !doc->contains("endDate") ||
      !doc->contains("unit"))
    return std::nullopt;
  const DateArgument start = eval_date_argument(doc->get("startDate"), ctx);
  if (start.kind == DateArgument::Kind::NoValue) return std::nullopt;
  const DateArgument end = eval_date_argument(doc->get("endDate"), ctx);
  if (end.kind == DateArgument::Kind::NoValue) return std::nullopt;
  if (start.kind == DateArgument::Kind::Null || end.kind == DateArgument::Kind::Null)
    return Value(Null{});
  if (start.kind != DateArgument::Kind::Date || end.kind != DateArgument::Kind::Date)
    return std::nullopt;
  const std::optional<Unit> unit = eval_unit(*doc, ctx);
  if (!unit) return std::nullopt;
  auto diff = date_difference(start.ms, end.ms, *unit);
  if (!diff) return std::nullopt;
  return integer_result(*diff);
}

EvalResult eval_date_trunc(const Value& operand, const EvalContext& ctx) {
  const Document* doc = operand.as_document();
  if (doc == nullptr) return std::nullopt;
  const DateArgument date = eval_date_argument(doc->get("date"), ctx);
  // Returns before "unit" and "binSize" are read, so neither can spoil a null date.
  if (date.kind == DateArgument::Kind::Null) return Value(Null{});
  if (date.kind != DateArgument::Kind::Date) return std::nullopt;
  const std::optional<Unit> unit = eval_unit(*doc, ctx);
  if (!unit) return std::nullopt;
  Int128 bin = 1;
  if (const Value* b = doc->get("binSize")) {
    EvalResult v = eval_expr(*b, ctx);
    if (!v) return std::nullopt;
    auto size = integral_to_i128(*v);
    // The remainder helpers divide by the bin, so it must be positive; a null or fractional
    // binSize is refused too.
    if (!size || *size <= 0) return std::nullopt;
    bin = *size;
  }
  auto result = truncate_date(date.ms, *unit, bin);
  if (!result) return std::nullopt;
  return Value(DateTime{*result});
}

// Null and no value pass through unchanged; either field comes back as an Int64.
EvalResult eval_ts_part(const Value& operand, const EvalContext& ctx, bool seconds) {
  EvalResult v = eval_expr(operand, ctx);
  if (!v || v->is_null()) return v;
  const Timestamp* ts = v->get_if<Timestamp>();
  if (ts == nullptr) return std::nullopt;
  return Value(static_cast<std::int64_t>(seconds ? ts->time : ts->increment));
}

}  // namespace orvandel::core::expr
