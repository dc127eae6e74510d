// The date operators and the operand readers they share. The routines follow
// the shape of every operator (operators.hpp): the operand as written and
// the context in, a value or no value out. All calendar work is in
// calendar.hpp, time-zone arguments in time_zone.hpp.
#pragma once

#include <cstdint>
#include <optional>

#include "core/expressions/calendar.hpp"
#include "core/expressions/operand.hpp"

namespace orvandel::core::expr {

// An evaluated date argument. An absent argument counts as Null.
struct DateArgument {
  enum class Kind { NoValue, Null, Date, OtherKind };
  Kind kind = Kind::NoValue;
  std::int64_t ms = 0;  // when Date
};
DateArgument eval_date_argument(const Value* expression, const EvalContext& ctx);

// Int32 and Int64 exactly; a Double without a fraction, saturated at the
// 128-bit limits; none for NaN, infinities, fractions and other kinds.
std::optional<Int128> integral_to_i128(const Value& value);

// date_parts.cpp: $year ... $isoWeekYear (told apart by `part`),
// $dateToParts, $dateFromParts.
EvalResult eval_date_part(const Value& operand, const EvalContext& ctx, DatePart part);
EvalResult eval_date_to_parts(const Value& operand, const EvalContext& ctx);
EvalResult eval_date_from_parts(const Value& operand, const EvalContext& ctx);

// date_format.cpp: $dateToString. date_parse.cpp: $dateFromString.
EvalResult eval_date_to_string(const Value& operand, const EvalContext& ctx);
EvalResult eval_date_from_string(const Value& operand, const EvalContext& ctx);

// date_arith.cpp: $dateAdd (sign +1), $dateSubtract (sign -1), $dateDiff,
// $dateTrunc, $tsSecond and $tsIncrement.
EvalResult eval_date_add_subtract(const Value& operand, const EvalContext& ctx, int sign);
EvalResult eval_date_diff(const Value& operand, const EvalContext& ctx);
EvalResult eval_date_trunc(const Value& operand, const EvalContext& ctx);
EvalResult eval_ts_part(const Value& operand, const EvalContext& ctx, bool seconds);

}  // namespace orvandel::core::expr
