// $add, $multiply, $subtract, $divide, $mod, $abs, $ceil, $floor, $round and
// $trunc. Integers combine exactly (128 bits, checked) and come back as the
// narrowest integer kind that holds the result; a Double anywhere makes the
// arithmetic double. Booleans, Decimal128, dates and strings are refused.
#include <cmath>

#include "core/expressions/numbers.hpp"
#include "core/expressions/operators.hpp"

namespace orvandel::core::expr {
namespace {

bool any_bool(const Array& args) {
  for (const Value& v : args)
    if (v.is<bool>()) return true;
  return false;
}

struct Rounding {
  Value value;
  std::int32_t place = 0;
};

// The value and the decimal place of $round and $trunc.
std::optional<Rounding> round_place_args(const Value& operand, const EvalContext& ctx) {
  const Array* list = operand.as_array();
  if (!list) {
    EvalResult v = eval_expr(operand, ctx);
    if (!v) return std::nullopt;
    return Rounding{std::move(*v), 0};
  }
  if (list->empty()) return std::nullopt;
  EvalResult v = eval_expr((*list)[0], ctx);
  if (!v) return std::nullopt;
  Rounding r{std::move(*v), 0};
  if (list->size() == 1) return r;
  EvalResult place = eval_expr((*list)[1], ctx);
  if (!place) return std::nullopt;
  if (const auto* i = place->get_if<std::int32_t>()) {
    r.place = *i;
  } else if (const auto* i = place->get_if<std::int64_t>()) {
    // The low 32 bits, as the original reads them; not clamped.
    r.place = static_cast<std::int32_t>(static_cast<std::uint32_t>(*i));
  } else if (const auto* d = place->get_if<double>()) {
    if (!std::isfinite(*d) || std::trunc(*d) != *d) return std::nullopt;
    r.place = saturating_i32(*d);
  } else if (place->is<bool>()) {
    return std::nullopt;
  }
  return r;
}

}  // namespace

EvalResult eval_add_multiply(const Value& operand, const EvalContext& ctx, bool multiply) {
  std::optional<Array> args = eval_args(operand, ctx);
  if (!args) return std::nullopt;
  if (args->empty()) return multiply ? EvalResult(Value(std::int32_t{1})) : std::nullopt;
  if (any_null(*args)) return Value(Null{});
  if (any_bool(*args)) return std::nullopt;
  if (!multiply && args->size() == 1) {
    if (!is_machine_number(args->front())) return std::nullopt;
    return std::move(args->front());
  }
  bool all_integers = true;
  for (const Value& v : *args) {
    if (!is_machine_number(v)) return std::nullopt;
    all_integers = all_integers && is_integer(v);
  }
  if (all_integers) {
    Int128 acc = multiply ? 1 : 0;
    for (const Value& v : *args) {
      std::optional<Int128> step =
          multiply ? checked_mul(acc, *integer_of(v)) : checked_add(acc, *integer_of(v));
      if (!step) return std::nullopt;
      acc = *step;
    }
    return integer_result(acc);
  }
  double acc = multiply ? 1.0 : 0.0;
  for (const Value& v : *args) acc = multiply ? acc * *double_of(v) : acc + *double_of(v);
  return Value(acc);
}

EvalResult eval_subtract(const Value& operand, const EvalContext& ctx) {
  NumberPair p = number_pair(operand, ctx);
  if (!p.args) return p.early;
  const Value& a = (*p.args)[0];
  const Value& b = (*p.args)[1];
  if (is_integer(a) && is_integer(b)) return integer_result(*integer_of(a) - *integer_of(b));
  return Value(*double_of(a) - *double_of(b));
}

EvalResult eval_divide(const Value& operand, const EvalContext& ctx) {
  NumberPair p = number_pair(operand, ctx);
  if (!p.args) return p.early;
  const double divisor = *double_of((*p.args)[1]);
  if (divisor == 0.0) return std::nullopt;  // NaN is no zero: it divides
  return Value(*double_of((*p.args)[0]) / divisor);
}

EvalResult eval_mod(const Value& operand, const EvalContext& ctx) {
  NumberPair p = number_pair(operand, ctx);
  if (!p.args) return p.early;
  std::optional<Int128> a = integer_of((*p.args)[0]);
  std::optional<Int128> b = integer_of((*p.args)[1]);
  if (!a || !b || *b <= 0) return std::nullopt;
  // 128 bits hold every 64-bit quotient, so the remainder is well defined;
  // it is made Euclidean (never negative).
  Int128 r = *a % *b;
  if (r < 0) r += *b;
  return integer_result(r);
}

EvalResult eval_abs(const Value& operand, const EvalContext& ctx) {
  EvalResult v = eval_expr(operand, ctx);
  if (!v || v->is_null()) return v;
  if (const auto* d = v->get_if<double>()) return Value(std::fabs(*d));
  std::optional<Int128> i = integer_of(*v);
  if (!i) return std::nullopt;
  return integer_result(*i < 0 ? -*i : *i);
}

EvalResult eval_ceil_floor(const Value& operand, const EvalContext& ctx, bool ceil) {
  EvalResult v = eval_expr(operand, ctx);
  if (!v || v->is_null() || is_integer(*v)) return v;
  const double* d = v->get_if<double>();
  if (!d || !std::isfinite(*d)) return std::nullopt;
  const double r = ceil ? std::ceil(*d) : std::floor(*d);
  // 2^63 in magnitude at most, so the integral double converts exactly.
  if (std::fabs(r) > 9223372036854775808.0) return std::nullopt;
  return integer_result(static_cast<Int128>(r));
}

EvalResult eval_round(const Value& operand, const EvalContext& ctx) {
  std::optional<Rounding> r = round_place_args(operand, ctx);
  if (!r) return std::nullopt;
  if (r->value.is_null()) return Value(Null{});
  if (std::optional<Int128> i = integer_of(r->value)) {
    if (r->place >= 0) return std::move(r->value);
    // Negated in double arithmetic: the place may be the smallest Int32.
    const double scale = std::pow(10.0, -static_cast<double>(r->place));
    const double rounded = std::rint(static_cast<double>(*i) / scale) * scale;
    return integer_result(saturating_cast<Int128>(rounded));
  }
  if (const double* x = r->value.get_if<double>()) {
    const double scale = std::pow(10.0, static_cast<double>(r->place));
    return Value(std::rint(*x * scale) / scale);
  }
  return std::nullopt;
}

EvalResult eval_trunc(const Value& operand, const EvalContext& ctx) {
  std::optional<Rounding> r = round_place_args(operand, ctx);
  if (!r) return std::nullopt;
  if (r->value.is_null()) return Value(Null{});
  std::optional<double> x = double_of(r->value);
  if (!x) return std::nullopt;
  const double scale = std::pow(10.0, static_cast<double>(r->place));
  return Value(std::trunc(*x * scale) / scale);
}

}  // namespace orvandel::core::expr
