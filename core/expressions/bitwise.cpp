// $bitAnd, $bitOr, $bitXor and $bitNot over Int32 and Int64. An Int32 takes
// part sign-extended; the result is an Int64 when any operand was one.
#include "core/expressions/numbers.hpp"
#include "core/expressions/operators.hpp"

namespace orvandel::core::expr {

EvalResult eval_bitwise(const Value& operand, const EvalContext& ctx, BitOp op) {
  std::optional<Array> args = eval_args(operand, ctx);
  if (!args) return std::nullopt;
  if (any_null(*args)) return Value(Null{});
  std::int64_t acc = op == BitOp::And ? ~std::int64_t{0} : 0;
  bool wide = false;
  for (const Value& v : *args) {
    std::int64_t x = 0;
    if (const auto* i = v.get_if<std::int32_t>()) {
      x = *i;
    } else if (const auto* l = v.get_if<std::int64_t>()) {
      x = *l;
      wide = true;
    } else {
      return std::nullopt;
    }
    acc = op == BitOp::And ? (acc & x) : op == BitOp::Or ? (acc | x) : (acc ^ x);
  }
  // Folding sign-extended Int32 values leaves a sign-extended Int32.
  if (!wide) return Value(static_cast<std::int32_t>(acc));
  return Value(acc);
}

EvalResult eval_bit_not(const Value& operand, const EvalContext& ctx) {
  EvalResult v = eval_expr(operand, ctx);
  if (!v || v->is_null()) return v;
  if (const auto* i = v->get_if<std::int32_t>()) return Value(static_cast<std::int32_t>(~*i));
  if (const auto* l = v->get_if<std::int64_t>()) return Value(static_cast<std::int64_t>(~*l));
  return std::nullopt;
}

}  // namespace orvandel::core::expr
