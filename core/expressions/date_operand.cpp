// Operand readers shared by the date operator files.
#include <cmath>

#include "core/expressions/date_operators.hpp"

namespace orvandel::core::expr {

// Keeps four outcomes apart so that each operator can choose its own precedence between Null,
// failure and a value of the wrong kind.
DateArgument eval_date_argument(const Value* expression, const EvalContext& ctx) {
  using Kind = DateArgument::Kind;
  if (expression == nullptr) return {Kind::Null};
  EvalResult v = eval_expr(*expression, ctx);
  if (!v) return {Kind::NoValue};
  if (v->is_null()) return {Kind::Null};
  if (const DateTime* d = v->get_if<DateTime>()) return {Kind::Date, d->millis};
  return {Kind::OtherKind};
}

std::optional<Int128> integral_to_i128(const Value& value) {
  if (const auto* i = value.get_if<std::int32_t>()) return Int128{*i};
  if (const auto* i = value.get_if<std::int64_t>()) return Int128{*i};
  if (const auto* d = value.get_if<double>()) {
    // 2.0 is accepted as 2, while 2.5, NaN and the infinities are refused.
    if (!std::isfinite(*d) || std::trunc(*d) != *d) return std::nullopt;
    // A finite double can far exceed the Int128 range, hence the saturating cast.
    return saturating_cast<Int128>(*d);
  }
  return std::nullopt;
}

}  // namespace orvandel::core::expr
