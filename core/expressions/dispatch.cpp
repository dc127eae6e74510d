#include "core/expressions/dispatch.hpp"

#include <algorithm>
#include <array>

#include "core/expressions/operators.hpp"

namespace orvandel::core {
namespace {

using namespace expr;

using OperatorFn = EvalResult (*)(const Value& operand, const EvalContext& ctx);

struct OperatorEntry {
  std::string_view name;
  // Null for an operator that is not evaluated natively yet: its calls give
  // no value, so the host evaluates the request.
  OperatorFn fn;
};

constexpr OperatorFn kNotBuilt = nullptr;

// Every operator name of the expression language, in bytewise order for the
// binary search below.
constexpr auto kOperators = std::to_array<OperatorEntry>({
    {"$abs", kNotBuilt},
    {"$acos", kNotBuilt},
    {"$acosh", kNotBuilt},
    {"$add", kNotBuilt},
    {"$allElementsTrue", kNotBuilt},
    {"$and", [](const Value& x, const EvalContext& c) { return eval_and_or(x, c, true); }},
    {"$anyElementTrue", kNotBuilt},
    {"$arrayElemAt", kNotBuilt},
    {"$arrayToObject", kNotBuilt},
    {"$asin", kNotBuilt},
    {"$asinh", kNotBuilt},
    {"$atan", kNotBuilt},
    {"$atan2", kNotBuilt},
    {"$atanh", kNotBuilt},
    {"$avg", kNotBuilt},
    {"$binarySize", kNotBuilt},
    {"$bitAnd", kNotBuilt},
    {"$bitNot", kNotBuilt},
    {"$bitOr", kNotBuilt},
    {"$bitXor", kNotBuilt},
    {"$bsonSize", kNotBuilt},
    {"$ceil", kNotBuilt},
    {"$cmp", eval_cmp},
    {"$concat", kNotBuilt},
    {"$concatArrays", kNotBuilt},
    {"$cond", eval_cond},
    {"$convert", kNotBuilt},
    {"$cos", kNotBuilt},
    {"$cosh", kNotBuilt},
    {"$dateAdd", kNotBuilt},
    {"$dateDiff", kNotBuilt},
    {"$dateFromParts", kNotBuilt},
    {"$dateFromString", kNotBuilt},
    {"$dateSubtract", kNotBuilt},
    {"$dateToParts", kNotBuilt},
    {"$dateToString", kNotBuilt},
    {"$dateTrunc", kNotBuilt},
    {"$dayOfMonth", kNotBuilt},
    {"$dayOfWeek", kNotBuilt},
    {"$dayOfYear", kNotBuilt},
    {"$degreesToRadians", kNotBuilt},
    {"$divide", kNotBuilt},
    {"$eq", [](const Value& x, const EvalContext& c) { return eval_relation(x, c, Relation::Eq); }},
    {"$exp", kNotBuilt},
    {"$filter", eval_filter},
    {"$first", kNotBuilt},
    {"$firstN", kNotBuilt},
    {"$floor", kNotBuilt},
    {"$getField", eval_get_field},
    {"$gt", [](const Value& x, const EvalContext& c) { return eval_relation(x, c, Relation::Gt); }},
    {"$gte", [](const Value& x, const EvalContext& c) { return eval_relation(x, c, Relation::Gte); }},
    {"$hour", kNotBuilt},
    {"$ifNull", eval_if_null},
    {"$in", eval_in},
    {"$indexOfArray", kNotBuilt},
    {"$indexOfBytes", kNotBuilt},
    {"$indexOfCP", kNotBuilt},
    {"$isArray", kNotBuilt},
    {"$isNumber", kNotBuilt},
    {"$isoDayOfWeek", kNotBuilt},
    {"$isoWeek", kNotBuilt},
    {"$isoWeekYear", kNotBuilt},
    {"$last", kNotBuilt},
    {"$lastN", kNotBuilt},
    {"$let", eval_let},
    {"$literal", eval_literal},
    {"$ln", kNotBuilt},
    {"$log", kNotBuilt},
    {"$log10", kNotBuilt},
    {"$lt", [](const Value& x, const EvalContext& c) { return eval_relation(x, c, Relation::Lt); }},
    {"$lte", [](const Value& x, const EvalContext& c) { return eval_relation(x, c, Relation::Lte); }},
    {"$ltrim", kNotBuilt},
    {"$map", eval_map},
    {"$max", kNotBuilt},
    {"$maxN", kNotBuilt},
    {"$median", kNotBuilt},
    {"$mergeObjects", eval_merge_objects},
    {"$millisecond", kNotBuilt},
    {"$min", kNotBuilt},
    {"$minN", kNotBuilt},
    {"$minute", kNotBuilt},
    {"$mod", kNotBuilt},
    {"$month", kNotBuilt},
    {"$multiply", kNotBuilt},
    {"$ne", [](const Value& x, const EvalContext& c) { return eval_relation(x, c, Relation::Ne); }},
    {"$not", eval_not},
    {"$objectToArray", kNotBuilt},
    {"$or", [](const Value& x, const EvalContext& c) { return eval_and_or(x, c, false); }},
    {"$percentile", kNotBuilt},
    {"$pow", kNotBuilt},
    {"$radiansToDegrees", kNotBuilt},
    {"$rand", kNotBuilt},
    {"$range", kNotBuilt},
    {"$reduce", eval_reduce},
    {"$regexFind", kNotBuilt},
    {"$regexFindAll", kNotBuilt},
    {"$regexMatch", kNotBuilt},
    {"$replaceAll", kNotBuilt},
    {"$replaceOne", kNotBuilt},
    {"$reverseArray", kNotBuilt},
    {"$round", kNotBuilt},
    {"$rtrim", kNotBuilt},
    {"$second", kNotBuilt},
    {"$setDifference", eval_set_difference},
    {"$setEquals", eval_set_equals},
    {"$setField", eval_set_field},
    {"$setIntersection", eval_set_intersection},
    {"$setIsSubset", eval_set_is_subset},
    {"$setUnion", eval_set_union},
    {"$sin", kNotBuilt},
    {"$sinh", kNotBuilt},
    {"$size", kNotBuilt},
    {"$slice", kNotBuilt},
    {"$sortArray", eval_sort_array},
    {"$split", kNotBuilt},
    {"$sqrt", kNotBuilt},
    {"$strLenBytes", kNotBuilt},
    {"$strLenCP", kNotBuilt},
    {"$strcasecmp", kNotBuilt},
    {"$substr", kNotBuilt},
    {"$substrBytes", kNotBuilt},
    {"$substrCP", kNotBuilt},
    {"$subtract", kNotBuilt},
    {"$sum", kNotBuilt},
    {"$switch", eval_switch},
    {"$tan", kNotBuilt},
    {"$tanh", kNotBuilt},
    {"$toBool", kNotBuilt},
    {"$toDate", kNotBuilt},
    {"$toDecimal", kNotBuilt},
    {"$toDouble", kNotBuilt},
    {"$toInt", kNotBuilt},
    {"$toLong", kNotBuilt},
    {"$toLower", kNotBuilt},
    {"$toString", kNotBuilt},
    {"$toUpper", kNotBuilt},
    {"$trim", kNotBuilt},
    {"$trunc", kNotBuilt},
    {"$tsIncrement", kNotBuilt},
    {"$tsSecond", kNotBuilt},
    {"$type", kNotBuilt},
    {"$week", kNotBuilt},
    {"$year", kNotBuilt},
    {"$zip", kNotBuilt},
});

static_assert(kOperators.size() == 144);
static_assert(std::ranges::is_sorted(kOperators, {}, &OperatorEntry::name));
static_assert(std::ranges::adjacent_find(kOperators, {}, &OperatorEntry::name) ==
              kOperators.end());

}  // namespace

std::optional<Value> dispatch_operator(std::string_view name, const Value& operand,
                                       const EvalContext& ctx) {
  auto it = std::ranges::lower_bound(kOperators, name, {}, &OperatorEntry::name);
  if (it == kOperators.end() || it->name != name || it->fn == nullptr) return std::nullopt;
  return it->fn(operand, ctx);
}

}  // namespace orvandel::core
