// $mergeObjects, $getField and $setField: documents built and read by field
// name. Unlike field paths, $getField and $setField take a name literally, so
// a name holding '.' or beginning with '$' names one field.

#include <span>

#include "core/expressions/operators.hpp"

namespace orvandel::core::expr {
namespace {

// A String beginning with one dollar sign (not two): a field path.
bool is_field_path(const Value& v) {
  const std::string* s = v.as_string();
  return s && s->starts_with('$') && !s->starts_with("$$");
}

// "field" of $getField and $setField, evaluated; it must be a String.
std::optional<std::string> field_name(const Value& field_expr, const EvalContext& ctx) {
  EvalResult v = eval_expr(field_expr, ctx);
  if (!v) return std::nullopt;
  std::string* s = v->get_if<std::string>();
  if (!s) return std::nullopt;
  return std::move(*s);
}

}  // namespace

EvalResult eval_merge_objects(const Value& operand, const EvalContext& ctx) {
  const Array* list = operand.as_array();
  std::span<const Value> exprs = list ? std::span<const Value>(*list) : std::span(&operand, 1);
  Document merged;
  for (const Value& expr : exprs) {
    EvalResult v = eval_expr(expr, ctx);
    if (!v) return std::nullopt;
    if (v->is_null()) continue;
    Document* doc = v->get_if<Document>();
    if (!doc) return std::nullopt;
    for (Field& f : *doc) merged.insert(std::move(f.name), std::move(f.value));
  }
  // Merging never nests deeper than its inputs, and a field several inputs
  // share is kept once, so the result is no larger than the inputs together.
  return Value(std::move(merged));
}

EvalResult eval_get_field(const Value& operand, const EvalContext& ctx) {
  std::string name;
  Value input_value;
  Value found_scratch;
  const Document* input = nullptr;
  if (const std::string* literal = operand.as_string()) {
    name = *literal;
  } else if (operand.is_document()) {
    const Value* field_expr = named_arg(operand, "field");
    if (!field_expr) return std::nullopt;
    std::optional<std::string> evaluated = field_name(*field_expr, ctx);
    if (!evaluated) return std::nullopt;
    name = std::move(*evaluated);
    if (const Value* input_expr = named_arg(operand, "input")) {
      if (is_field_path(*input_expr)) {
        // Read in place: a missing field is Undefined here, not Null.
        const Value* found = ctx.root.find(input_expr->as_string()->substr(1), found_scratch);
        if (!found) return Value(Undefined{});
        input = found->as_document();
        if (!input) return Value(Null{});
      } else {
        EvalResult v = eval_expr(*input_expr, ctx);
        if (!v) return std::nullopt;
        input_value = std::move(*v);
        input = input_value.as_document();
        if (!input) return Value(Null{});
      }
    }
  } else {
    return std::nullopt;
  }
  if (!input) input = &ctx.root.whole();
  const Value* found = input->get(name);
  return found ? *found : Value(Undefined{});
}

EvalResult eval_set_field(const Value& operand, const EvalContext& ctx) {
  const Value* field_expr = named_arg(operand, "field");
  const Value* input_expr = named_arg(operand, "input");
  const Value* value_expr = named_arg(operand, "value");
  if (!field_expr || !input_expr || !value_expr) return std::nullopt;
  std::optional<std::string> name = field_name(*field_expr, ctx);
  if (!name) return std::nullopt;
  EvalResult input = eval_expr(*input_expr, ctx);
  if (!input || input->is_null()) return input;
  if (!input->is_document()) return std::nullopt;
  EvalResult value = eval_expr(*value_expr, ctx);
  if (!value) return std::nullopt;
  input->get<Document>().insert(std::move(*name), std::move(*value));
  if (!within_build_limits(*input)) return std::nullopt;
  return input;
}

}  // namespace orvandel::core::expr
