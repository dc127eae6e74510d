// Helpers every operator family uses to read its operand and to build its
// result.
//
// Operators receive their operand exactly as written; `named_arg` reads one
// argument of a document operand (list operands go through eval_args).
//
// Values built at run time pass through `BuildBudget` or
// `within_build_limits`, so that nothing the evaluator makes nests deeper
// than kMaxNestingDepth (every recursion over a value, copy and destruction
// included, stays bounded) or grows without bound (a `$reduce` that doubles
// its accumulator stops at kMaxBuiltBytes instead of exhausting memory). A
// value over either limit gives no value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/bson/value.hpp"
#include "core/expressions/eval.hpp"
#include "core/numeric.hpp"

namespace orvandel::core::expr {

using EvalResult = std::optional<Value>;

// The largest value an expression may build: the size of the largest
// document, counted as its BSON encoding.
inline constexpr std::size_t kMaxBuiltBytes = 16 * 1024 * 1024;

// The argument `key` of a named-argument operand, as written; null when the
// operand is not a Document or lacks the key.
const Value* named_arg(const Value& operand, std::string_view key);

// An Int32 or Int64 (sign-extended) or a Boolean (0 or 1); none for every
// other kind. Directions of `$sortArray` and the limit of `$filter`.
std::optional<Int128> int_or_bool_to_i128(const Value& value);

// The approximate BSON size of a value: exact for scalars, with the element
// headers counted for documents and arrays.
std::size_t built_size(const Value& value);

// True when the value neither nests deeper than kMaxNestingDepth nor is
// larger than kMaxBuiltBytes.
bool within_build_limits(const Value& value);

// A String built at run time, or no value when it is longer than
// kMaxBuiltBytes.
EvalResult bounded_string(std::string text);

// Tracks the children of one Array or Document under construction. `admit`
// is called with each child before it is added; once it answers false the
// value being built is over a limit and the operator gives no value.
class BuildBudget {
 public:
  bool admit(std::string_view name, const Value& child);
  bool admit(const Value& child) { return admit({}, child); }

 private:
  std::size_t bytes_ = 5;  // the length prefix and the terminating zero
};

}  // namespace orvandel::core::expr
