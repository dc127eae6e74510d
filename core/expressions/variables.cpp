// $let, $map, $filter and $reduce: the operators that bind variables. They
// evaluate with a copy of the variable map extended by their names; the
// caller's map is never changed.
#include <string>
#include <string_view>
#include <utility>

#include "core/expressions/operators.hpp"

namespace orvandel::core::expr {
namespace {

// The array to iterate: a missing "input" counts as Null, Null passes
// through as Null, anything but an Array gives no value. Answers the array,
// or a ready result (Null) in `early`.
struct IterInput {
  EvalResult early;
  Array elements;
  bool ok = false;
};

IterInput read_iteration_input(const Value& operand, const EvalContext& ctx) {
  IterInput in;
  const Value* input = named_arg(operand, "input");
  if (!input) {
    in.early = Value(Null{});
    return in;
  }
  EvalResult v = eval_expr(*input, ctx);
  if (!v) return in;
  if (v->is_null()) {
    in.early = std::move(v);
    return in;
  }
  Array* arr = v->get_if<Array>();
  if (!arr) return in;
  in.elements = std::move(*arr);
  in.ok = true;
  return in;
}

// The variable name of $map and $filter: "as" when present (a String, not
// evaluated), otherwise "this".
std::optional<std::string> iteration_name(const Value& operand) {
  const Value* as = named_arg(operand, "as");
  if (!as) return std::string("this");
  if (const std::string* s = as->as_string()) return *s;
  return std::nullopt;
}

// The context's variables extended by the names an iteration binds. The copy
// is made once per operator call and each element's values are moved into
// their slots, rather than copying the whole map (and the accumulator of a
// $reduce) once per element; what each evaluation sees is the same.
class BoundScope {
 public:
  BoundScope(const EvalContext& ctx, std::string_view first, std::string_view second = {})
      : root_(ctx.root), vars_(ctx.vars) {
    // A bound name replaces an outer variable of that name in place.
    vars_.insert(std::string(first), Value(Null{}));
    if (!second.empty()) vars_.insert(std::string(second), Value(Null{}));
    first_ = vars_.get_mut(first);
    second_ = second.empty() ? nullptr : vars_.get_mut(second);
  }
  BoundScope(const BoundScope&) = delete;
  BoundScope& operator=(const BoundScope&) = delete;

  Value& first() { return *first_; }
  Value& second() { return *second_; }
  EvalResult eval(const Value& expr) const { return eval_expr(expr, EvalContext{root_, vars_}); }

 private:
  ExprRoot root_;
  Document vars_;
  Value* first_ = nullptr;
  Value* second_ = nullptr;
};

}  // namespace

EvalResult eval_let(const Value& operand, const EvalContext& ctx) {
  const Value* vars = named_arg(operand, "vars");
  const Value* in = named_arg(operand, "in");
  if (!vars || !in || !vars->is_document()) return std::nullopt;
  // Every definition is evaluated against the outer map, so the variables of
  // one $let do not see each other.
  Document extended = ctx.vars;
  for (const Field& f : vars->get<Document>()) {
    EvalResult v = eval_expr(f.value, ctx);
    if (!v) return std::nullopt;
    extended.insert(f.name, std::move(*v));
  }
  EvalContext inner{ctx.root, extended};
  return eval_expr(*in, inner);
}

EvalResult eval_map(const Value& operand, const EvalContext& ctx) {
  if (!operand.is_document()) return std::nullopt;
  IterInput input = read_iteration_input(operand, ctx);
  if (!input.ok) return std::move(input.early);
  std::optional<std::string> name = iteration_name(operand);
  if (!name) return std::nullopt;
  const Value* in = named_arg(operand, "in");
  Array out;
  out.reserve(input.elements.size());
  BuildBudget budget;
  BoundScope scope(ctx, *name);
  for (Value& element : input.elements) {
    Value mapped;  // Null when there is no "in"
    if (in) {
      scope.first() = std::move(element);
      EvalResult v = scope.eval(*in);
      if (!v) return std::nullopt;
      mapped = std::move(*v);
    }
    if (!budget.admit(mapped)) return std::nullopt;
    out.push_back(std::move(mapped));
  }
  return Value(std::move(out));
}

EvalResult eval_filter(const Value& operand, const EvalContext& ctx) {
  if (!operand.is_document()) return std::nullopt;
  IterInput input = read_iteration_input(operand, ctx);
  if (!input.ok) return std::move(input.early);
  std::optional<std::string> name = iteration_name(operand);
  if (!name) return std::nullopt;
  const Value* cond = named_arg(operand, "cond");
  if (!cond) return Value(Array{});
  // The limit is read once, before the first element. Only integers and
  // Booleans set one; the test follows an appended element, so a limit below
  // one still lets the first passing element through.
  std::optional<Int128> limit;
  if (const Value* limit_expr = named_arg(operand, "limit")) {
    EvalResult v = eval_expr(*limit_expr, ctx);
    if (!v) return std::nullopt;
    limit = int_or_bool_to_i128(*v);
  }
  Array out;
  BoundScope scope(ctx, *name);
  for (Value& element : input.elements) {
    scope.first() = std::move(element);
    EvalResult v = scope.eval(*cond);
    if (!v) return std::nullopt;
    std::optional<bool> pass = is_truthy(*v);
    if (!pass) return std::nullopt;
    if (!*pass) continue;
    out.push_back(std::move(scope.first()));
    if (limit && static_cast<Int128>(out.size()) >= *limit) break;
  }
  return Value(std::move(out));
}

EvalResult eval_reduce(const Value& operand, const EvalContext& ctx) {
  if (!operand.is_document()) return std::nullopt;
  IterInput input = read_iteration_input(operand, ctx);
  if (!input.ok) return std::move(input.early);
  Value accumulator;  // Null without "initialValue"
  if (const Value* initial = named_arg(operand, "initialValue")) {
    EvalResult v = eval_expr(*initial, ctx);
    if (!v) return std::nullopt;
    accumulator = std::move(*v);
  }
  const Value* in = named_arg(operand, "in");
  if (!in) return input.elements.empty() ? accumulator : Value(Null{});
  BoundScope scope(ctx, "value", "this");
  for (Value& element : input.elements) {
    scope.first() = std::move(accumulator);
    scope.second() = std::move(element);
    EvalResult v = scope.eval(*in);
    if (!v) return std::nullopt;
    accumulator = std::move(*v);
  }
  return accumulator;
}

}  // namespace orvandel::core::expr
