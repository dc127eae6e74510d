// $setUnion, $setIntersection, $setEquals, $setDifference and $setIsSubset.
// Members are decided by compare_values: elements it finds Equal (1 and 1.0)
// are one member. Only values that order accepts may take part, so Booleans,
// NaN, Decimal128 and the like give no value.
#include "core/compare.hpp"
#include "core/expressions/operators.hpp"
#include "core/expressions/value_sort.hpp"

namespace orvandel::core::expr {
namespace {

bool same_member(const Value& a, const Value& b) { return compare_values(a, b) == Order::Equal; }

bool holds_member(const Array& haystack, const Value& v) {
  for (const Value& h : haystack)
    if (same_member(h, v)) return true;
  return false;
}

// The operand's arrays, each element accepted by is_supported_for_compare;
// with `exactly_two`, any other count gives none.
std::optional<std::vector<Array>> set_operand_arrays(const Value& operand, const EvalContext& ctx,
                                                     bool exactly_two) {
  std::optional<std::vector<Value>> args = eval_args(operand, ctx);
  if (!args) return std::nullopt;
  if (exactly_two && args->size() != 2) return std::nullopt;
  std::vector<Array> arrays;
  arrays.reserve(args->size());
  for (Value& v : *args) {
    Array* arr = v.get_if<Array>();
    if (!arr) return std::nullopt;
    for (const Value& element : *arr)
      if (!is_supported_for_compare(element)) return std::nullopt;
    arrays.push_back(std::move(*arr));
  }
  return arrays;
}

// Stable ascending sort, then each run of Equal elements keeps its first.
void sort_unique(Array& values) {
  sort_values(values, false);
  Array out;
  out.reserve(values.size());
  for (Value& v : values)
    if (out.empty() || !same_member(out.back(), v)) out.push_back(std::move(v));
  values = std::move(out);
}

}  // namespace

EvalResult eval_set_union(const Value& operand, const EvalContext& ctx) {
  std::optional<std::vector<Array>> arrays = set_operand_arrays(operand, ctx, false);
  if (!arrays) return std::nullopt;
  Array all;
  for (Array& arr : *arrays)
    for (Value& v : arr) all.push_back(std::move(v));
  sort_unique(all);
  return Value(std::move(all));
}

EvalResult eval_set_intersection(const Value& operand, const EvalContext& ctx) {
  std::optional<std::vector<Array>> arrays = set_operand_arrays(operand, ctx, false);
  if (!arrays) return std::nullopt;
  if (arrays->empty()) return Value(Array{});
  Array kept;
  for (Value& v : arrays->front()) {
    bool everywhere = true;
    for (std::size_t i = 1; i < arrays->size() && everywhere; ++i)
      everywhere = holds_member((*arrays)[i], v);
    if (everywhere) kept.push_back(std::move(v));
  }
  sort_unique(kept);
  return Value(std::move(kept));
}

EvalResult eval_set_equals(const Value& operand, const EvalContext& ctx) {
  std::optional<std::vector<Array>> arrays = set_operand_arrays(operand, ctx, false);
  if (!arrays || arrays->empty()) return std::nullopt;
  Array first = std::move(arrays->front());
  sort_unique(first);
  for (std::size_t i = 1; i < arrays->size(); ++i) {
    Array other = std::move((*arrays)[i]);
    sort_unique(other);
    // Structural equality: members must also agree in kind (1 and 1.0 are
    // one member above but differ here).
    if (other != first) return Value(false);
  }
  return Value(true);
}

EvalResult eval_set_difference(const Value& operand, const EvalContext& ctx) {
  std::optional<std::vector<Array>> arrays = set_operand_arrays(operand, ctx, true);
  if (!arrays) return std::nullopt;
  const Array& excluded = (*arrays)[1];
  Array out;
  for (Value& v : (*arrays)[0])
    if (!holds_member(excluded, v) && !holds_member(out, v)) out.push_back(std::move(v));
  return Value(std::move(out));
}

EvalResult eval_set_is_subset(const Value& operand, const EvalContext& ctx) {
  std::optional<std::vector<Array>> arrays = set_operand_arrays(operand, ctx, true);
  if (!arrays) return std::nullopt;
  for (const Value& v : (*arrays)[0])
    if (!holds_member((*arrays)[1], v)) return Value(false);
  return Value(true);
}

}  // namespace orvandel::core::expr
