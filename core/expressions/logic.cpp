// $and, $or, $not, $cond, $ifNull, $switch and $literal. Each evaluates only
// what decides its result: an element after the deciding one, or a branch not
// taken, is never looked at, so what it would give does not matter.
//
// A value whose truthiness is undecided (a Decimal128, see is_truthy) gives
// no value wherever a truth value is needed.
#include "core/expressions/operators.hpp"

namespace orvandel::core::expr {
namespace {

// The expression evaluated and tested for truthiness; none when it gives no
// value or its truthiness is undecided.
std::optional<bool> eval_truth(const Value& expr, const EvalContext& ctx) {
  EvalResult v = eval_expr(expr, ctx);
  if (!v) return std::nullopt;
  return is_truthy(*v);
}

}  // namespace

EvalResult eval_and_or(const Value& operand, const EvalContext& ctx, bool is_and) {
  const Array* elements = operand.as_array();
  if (!elements) return std::nullopt;
  for (const Value& element : *elements) {
    std::optional<bool> t = eval_truth(element, ctx);
    if (!t) return std::nullopt;
    if (*t != is_and) return Value(!is_and);
  }
  return Value(is_and);
}

EvalResult eval_not(const Value& operand, const EvalContext& ctx) {
  const Array* elements = operand.as_array();
  const Value& expr = elements && !elements->empty() ? elements->front() : operand;
  std::optional<bool> t = eval_truth(expr, ctx);
  if (!t) return std::nullopt;
  return Value(!*t);
}

EvalResult eval_cond(const Value& operand, const EvalContext& ctx) {
  const Value* if_expr = nullptr;
  const Value* then_expr = nullptr;
  const Value* else_expr = nullptr;
  if (const Array* parts = operand.as_array()) {
    if (parts->size() != 3) return std::nullopt;
    if_expr = &(*parts)[0];
    then_expr = &(*parts)[1];
    else_expr = &(*parts)[2];
  } else if (operand.is_document()) {
    if_expr = named_arg(operand, "if");
    then_expr = named_arg(operand, "then");
    else_expr = named_arg(operand, "else");
    if (!if_expr || !then_expr || !else_expr) return std::nullopt;
  } else {
    return std::nullopt;
  }
  std::optional<bool> t = eval_truth(*if_expr, ctx);
  if (!t) return std::nullopt;
  return eval_expr(*t ? *then_expr : *else_expr, ctx);
}

EvalResult eval_if_null(const Value& operand, const EvalContext& ctx) {
  const Array* elements = operand.as_array();
  if (!elements || elements->size() < 2) return std::nullopt;
  for (std::size_t i = 0; i + 1 < elements->size(); ++i) {
    EvalResult v = eval_expr((*elements)[i], ctx);
    if (!v) return std::nullopt;
    if (!v->is_null()) return v;
  }
  return eval_expr(elements->back(), ctx);
}

EvalResult eval_switch(const Value& operand, const EvalContext& ctx) {
  const Value* branches = named_arg(operand, "branches");
  if (!branches || !branches->is_array()) return std::nullopt;
  for (const Value& branch : branches->get<Array>()) {
    const Value* case_expr = named_arg(branch, "case");
    const Value* then_expr = named_arg(branch, "then");
    if (!case_expr || !then_expr) return std::nullopt;
    std::optional<bool> t = eval_truth(*case_expr, ctx);
    if (!t) return std::nullopt;
    if (*t) return eval_expr(*then_expr, ctx);
  }
  if (const Value* fallback = named_arg(operand, "default")) return eval_expr(*fallback, ctx);
  return std::nullopt;
}

EvalResult eval_literal(const Value& operand, const EvalContext&) { return operand; }

}  // namespace orvandel::core::expr
