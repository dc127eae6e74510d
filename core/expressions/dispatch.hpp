// Operator calls of the expression evaluator, found by exact name.
//
// `eval_expr` calls this for every document of exactly one field whose name
// begins with '$', with that name and the field's value unevaluated. A name
// that is not a known operator (names are matched byte for byte, letter case
// included) gives no value, as does an operator that cannot evaluate its
// operand.
#pragma once

#include <optional>
#include <string_view>

#include "core/bson/value.hpp"
#include "core/expressions/eval.hpp"

namespace orvandel::core {

std::optional<Value> dispatch_operator(std::string_view name, const Value& operand,
                                       const EvalContext& ctx);

}  // namespace orvandel::core
