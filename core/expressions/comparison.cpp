// $eq, $ne, $gt, $gte, $lt, $lte, $cmp and $in. Equality and membership use
// values_equal (a Boolean counts as 0 or 1); the four orderings use
// compare_scalars, under which values of different kinds, NaN and two Nulls
// are incomparable and so never satisfy an ordering; $cmp uses the canonical
// total order and refuses what that order does not accept.
#include <array>

#include "core/compare.hpp"
#include "core/expressions/operators.hpp"

namespace orvandel::core::expr {
namespace {

// The two arguments, in order, or none: only a list of two has them. As a
// comparison runs once per document of a scan, a constant is read in place
// and only the others are evaluated, each into its slot.
using ArgSlots = std::array<EvalResult, 2>;
std::optional<std::array<const Value*, 2>> two_args(const Value& operand, const EvalContext& ctx,
                                                     ArgSlots& slots) {
  const Array* list = operand.as_array();
  if (!list || list->size() != 2) return std::nullopt;
  std::array<const Value*, 2> args{};
  for (std::size_t i = 0; i < 2; ++i) {
    args[i] = constant_expression((*list)[i]);
    if (args[i]) continue;
    slots[i] = eval_expr((*list)[i], ctx);
    if (!slots[i]) return std::nullopt;
    args[i] = &*slots[i];
  }
  return args;
}

}  // namespace

EvalResult eval_relation(const Value& operand, const EvalContext& ctx, Relation relation) {
  ArgSlots slots;
  const auto args = two_args(operand, ctx, slots);
  if (!args) return std::nullopt;
  return relate(*(*args)[0], *(*args)[1], relation);
}

std::optional<Relation> relation_named(std::string_view name) {
  if (name == "$eq") return Relation::Eq;
  if (name == "$ne") return Relation::Ne;
  if (name == "$gt") return Relation::Gt;
  if (name == "$gte") return Relation::Gte;
  if (name == "$lt") return Relation::Lt;
  if (name == "$lte") return Relation::Lte;
  return std::nullopt;
}

EvalResult relate(const Value& a, const Value& b, Relation relation) {
  if (relation == Relation::Eq || relation == Relation::Ne) {
    const Outcome<bool> eq = values_equal(a, b);
    if (!eq) return std::nullopt;
    return Value(*eq == (relation == Relation::Eq));
  }
  const Outcome<Order> order = compare_scalars(a, b);
  if (!order) return std::nullopt;
  const Order c = *order;
  if (c == Order::Incomparable) return Value(false);
  switch (relation) {
    case Relation::Gt:
      return Value(c == Order::Greater);
    case Relation::Gte:
      return Value(c != Order::Less);
    case Relation::Lt:
      return Value(c == Order::Less);
    default:  // Lte
      return Value(c != Order::Greater);
  }
}

EvalResult eval_cmp(const Value& operand, const EvalContext& ctx) {
  ArgSlots slots;
  const auto args = two_args(operand, ctx, slots);
  if (!args) return std::nullopt;
  const Value& a = *(*args)[0];
  const Value& b = *(*args)[1];
  if (!is_supported_for_compare(a) || !is_supported_for_compare(b)) return std::nullopt;
  switch (compare_values(a, b)) {
    case Order::Less:
      return Value(std::int32_t{-1});
    case Order::Greater:
      return Value(std::int32_t{1});
    default:
      return Value(std::int32_t{0});
  }
}

EvalResult eval_in(const Value& operand, const EvalContext& ctx) {
  const Array* pair = operand.as_array();
  if (!pair || pair->size() != 2) return std::nullopt;
  EvalResult sought = eval_expr((*pair)[0], ctx);
  if (!sought) return std::nullopt;
  EvalResult haystack = eval_expr((*pair)[1], ctx);
  if (!haystack) return std::nullopt;
  const Array* elements = haystack->as_array();
  if (!elements) return std::nullopt;
  for (const Value& element : *elements) {
    const Outcome<bool> equal = values_equal(*sought, element);
    if (!equal) return std::nullopt;
    if (*equal) return Value(true);
  }
  return Value(false);
}

}  // namespace orvandel::core::expr
