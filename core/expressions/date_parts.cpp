// $year ... $isoWeekYear, $dateToParts and $dateFromParts.
//
// Every number these produce is an Int32. Time-zone arguments are read as
// written (time_zone.hpp); $dateFromParts takes only fixed offsets and the
// UTC names, because a named zone's offset depends on the instant it is
// building.
#include <array>
#include <limits>
#include <string_view>

#include "core/expressions/date_operators.hpp"
#include "core/expressions/time_zone.hpp"

namespace orvandel::core::expr {
namespace {

Value part_value(DatePart part, std::int64_t local_ms) {
  // Only the ISO parts can fail, and callers of this have checked the date.
  return Value(local_date_part(part, local_ms).value_or(0));
}

// The time of day shared by both forms of $dateToParts.
void append_time_of_day(Document& out, std::int64_t local_ms) {
  out.append("hour", part_value(DatePart::Hour, local_ms));
  out.append("minute", part_value(DatePart::Minute, local_ms));
  out.append("second", part_value(DatePart::Second, local_ms));
  out.append("millisecond", part_value(DatePart::Millisecond, local_ms));
}

// A part of $dateFromParts: a number, Null, or cannot evaluate.
struct PartField {
  enum class Kind { Number, Null, CannotEvaluate };
  Kind kind = Kind::CannotEvaluate;
  std::int64_t value = 0;
};

PartField date_part_field(const Value& operand, std::string_view key, std::int64_t fallback,
                          const EvalContext& ctx) {
  using Kind = PartField::Kind;
  const Value* expression = named_arg(operand, key);
  if (expression == nullptr) return {Kind::Number, fallback};
  EvalResult v = eval_expr(*expression, ctx);
  if (!v) return {Kind::CannotEvaluate};
  if (v->is_null()) return {Kind::Null};
  // A whole Double saturates at the 64-bit limits.
  auto i = integral_to_i128(*v);
  if (!i) return {Kind::CannotEvaluate};
  return {Kind::Number, saturating_narrow<std::int64_t>(*i)};
}

// Reads the named parts in order into `values`; stops at the first that is
// Null or cannot be evaluated and answers its kind.
template <std::size_t N>
PartField::Kind read_parts(const Value& operand, const std::array<std::string_view, N>& keys,
                           const std::array<std::int64_t, N>& defaults,
                           std::array<std::int64_t, N>& values, const EvalContext& ctx) {
  for (std::size_t i = 0; i < N; ++i) {
    PartField f = date_part_field(operand, keys[i], defaults[i], ctx);
    if (f.kind != PartField::Kind::Number) return f.kind;
    values[i] = f.value;
  }
  return PartField::Kind::Number;
}

EvalResult early_answer(PartField::Kind kind) {
  if (kind == PartField::Kind::Null) return Value(Null{});
  return std::nullopt;
}

// The day number that the ISO or calendar parts name; an empty optional
// holds the early answer (Null or no value) in `early`.
std::optional<Int128> day_number_of_parts(const Value& operand, const EvalContext& ctx,
                                          EvalResult& early) {
  const Document& doc = operand.get<Document>();
  const bool iso = doc.contains("isoWeekYear") || doc.contains("isoWeek") ||
                   doc.contains("isoDayOfWeek");
  std::array<std::int64_t, 3> v{};
  if (iso) {
    if (!doc.contains("isoWeekYear")) return std::nullopt;
    const auto kind = read_parts<3>(operand, {"isoWeekYear", "isoWeek", "isoDayOfWeek"},
                                    {0, 1, 1}, v, ctx);
    if (kind != PartField::Kind::Number) {
      early = early_answer(kind);
      return std::nullopt;
    }
    if (v[0] < 1 || v[0] > 9999) return std::nullopt;
    auto start = iso_week_year_start_days(v[0]);
    if (!start) return std::nullopt;
    // Week 0, day 0 or day 8 count on from the Monday of week 1.
    return Int128{*start} + Int128{7} * v[1] + v[2] - 8;
  }
  if (!doc.contains("year")) return std::nullopt;
  const auto kind = read_parts<3>(operand, {"year", "month", "day"}, {0, 1, 1}, v, ctx);
  if (kind != PartField::Kind::Number) {
    early = early_answer(kind);
    return std::nullopt;
  }
  if (v[0] < 1 || v[0] > 9999) return std::nullopt;
  // Months beyond 12 or below 1 carry into the year.
  const Int128 k = Int128{12} * v[0] + v[1] - 1;
  Int128 year = k / 12;
  Int128 month_index = k % 12;
  if (month_index < 0) {
    month_index += 12;
    year -= 1;
  }
  if (year < 1 || year > 9999) return std::nullopt;
  const std::int64_t first =
      days_from_civil(static_cast<std::int64_t>(year), static_cast<std::int64_t>(month_index) + 1, 1);
  // Day 0 is the last day of the month before; days past the month's end
  // run on into the next months.
  return Int128{first} + v[2] - 1;
}

}  // namespace

EvalResult eval_date_part(const Value& operand, const EvalContext& ctx, DatePart part) {
  const Document* doc = operand.as_document();
  const bool document_form = doc != nullptr && doc->contains("date");
  const DateArgument date =
      eval_date_argument(document_form ? doc->get("date") : &operand, ctx);
  if (date.kind == DateArgument::Kind::Null) return Value(Null{});
  if (date.kind != DateArgument::Kind::Date) return std::nullopt;
  std::optional<std::int64_t> local =
      document_form ? local_instant(doc->get("timezone"), date.ms) : date.ms;
  if (!local) return std::nullopt;
  auto value = local_date_part(part, *local);
  if (!value) return std::nullopt;
  return Value(*value);
}

EvalResult eval_date_to_parts(const Value& operand, const EvalContext& ctx) {
  const Document* doc = operand.as_document();
  if (doc == nullptr) return std::nullopt;
  const DateArgument date = eval_date_argument(doc->get("date"), ctx);
  if (date.kind == DateArgument::Kind::Null) return Value(Null{});
  if (date.kind != DateArgument::Kind::Date) return std::nullopt;
  const std::optional<std::int64_t> local = local_instant(doc->get("timezone"), date.ms);
  if (!local) return std::nullopt;

  bool iso = false;
  if (const Value* flag = doc->get("iso8601")) {
    EvalResult v = eval_expr(*flag, ctx);
    if (!v || !v->is<bool>()) return std::nullopt;
    iso = v->get<bool>();
  }

  const auto [day, time] = split_instant(*local);
  const CivilDate civil = civil_from_days(day);
  Document out;
  if (iso) {
    auto week = iso_week_of_ymd(civil.year, civil.month, civil.day);
    if (!week) return std::nullopt;
    out.append("isoWeekYear", Value(static_cast<std::int32_t>(week->week_year)));
    out.append("isoWeek", Value(static_cast<std::int32_t>(week->week)));
    out.append("isoDayOfWeek", Value(static_cast<std::int32_t>(iso_day_of_week(day))));
  } else {
    out.append("year", Value(static_cast<std::int32_t>(civil.year)));
    out.append("month", Value(static_cast<std::int32_t>(civil.month)));
    out.append("day", Value(static_cast<std::int32_t>(civil.day)));
  }
  append_time_of_day(out, *local);
  return Value(std::move(out));
}

EvalResult eval_date_from_parts(const Value& operand, const EvalContext& ctx) {
  const Document* doc = operand.as_document();
  if (doc == nullptr) return std::nullopt;
  std::array<std::int64_t, 4> time{};
  const auto kind = read_parts<4>(operand, {"hour", "minute", "second", "millisecond"},
                                  {0, 0, 0, 0}, time, ctx);
  if (kind != PartField::Kind::Number) return early_answer(kind);

  EvalResult early;
  const std::optional<Int128> day = day_number_of_parts(operand, ctx, early);
  if (!day) return early;

  // Parts beyond their usual ranges carry; every term fits 128 bits.
  Int128 ms = Int128{time[3]} + Int128{time[2]} * kMsPerSecond + Int128{time[1]} * kMsPerMinute +
              Int128{time[0]} * kMsPerHour + *day * kMsPerDay;

  if (const Value* tz = doc->get("timezone"); tz != nullptr && !tz->is_null()) {
    const std::string* text = tz->as_string();
    if (text == nullptr) return std::nullopt;
    auto minutes = parse_fixed_offset(*text);
    if (!minutes) return std::nullopt;
    ms -= Int128{*minutes} * kMsPerMinute;
  }
  // Parts so large that the instant leaves the 64-bit range have no
  // DateTime to give.
  if (ms < std::numeric_limits<std::int64_t>::min() || ms > std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  return Value(DateTime{static_cast<std::int64_t>(ms)});
}

}  // namespace orvandel::core::expr
