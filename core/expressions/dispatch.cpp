/*
 * Maps an operator's name to the routine that evaluates it and runs that routine on the operand.
 * The names sit in one sorted table built at compile time, and a second compile-time table,
 * derived from it, gives the slice of rows that share a second byte. A look-up takes its slice
 * from that byte, binary-searches it for the whole name and calls the row's function with the
 * operand and context unchanged. The static assertions hold the table to the order and shape that
 * the slices and the search depend on, so a bad row stops the build.
 */
#include "core/expressions/dispatch.hpp"

#include <algorithm>
#include <array>

#include "core/expressions/date_operators.hpp"
#include "core/expressions/operators.hpp"

namespace orvandel::core {
namespace {

using namespace expr;

using OperatorFn = EvalResult (*)(const Value& operand, const EvalContext& ctx);

// One row of the table. The function is a plain pointer, so a row can hold a named routine or a
// lambda without captures, but no state. The lambdas exist to fix an extra argument: $dateAdd and
// $dateSubtract share one routine and differ only in the sign 1 or -1. Two names may also share a
// routine outright, as $substr and $substrBytes do.
struct OperatorEntry {
  std::string_view name;
  // Null for an operator that is not evaluated natively yet: its calls give
  // no value, so the host evaluates the request.
  OperatorFn fn;
};

// Every operator name of the expression language, in bytewise order for the
// binary search below.
constexpr auto kOperators = std::to_array<OperatorEntry>({
    {"$abs", eval_abs},
    {"$acos", [](const Value& x, const EvalContext& c) { return eval_unary_math(x, c, UnaryMath::Acos); }},
    {"$acosh", [](const Value& x, const EvalContext& c) { return eval_unary_math(x, c, UnaryMath::Acosh); }},
    {"$add", [](const Value& x, const EvalContext& c) { return eval_add_multiply(x, c, false); }},
    {"$allElementsTrue", [](const Value& x, const EvalContext& c) { return eval_any_all_elements_true(x, c, true); }},
    {"$and", [](const Value& x, const EvalContext& c) { return eval_and_or(x, c, true); }},
    {"$anyElementTrue", [](const Value& x, const EvalContext& c) { return eval_any_all_elements_true(x, c, false); }},
    {"$arrayElemAt", eval_array_elem_at},
    {"$arrayToObject", eval_array_to_object},
    {"$asin", [](const Value& x, const EvalContext& c) { return eval_unary_math(x, c, UnaryMath::Asin); }},
    {"$asinh", [](const Value& x, const EvalContext& c) { return eval_unary_math(x, c, UnaryMath::Asinh); }},
    {"$atan", [](const Value& x, const EvalContext& c) { return eval_unary_math(x, c, UnaryMath::Atan); }},
    {"$atan2", eval_atan2},
    {"$atanh", [](const Value& x, const EvalContext& c) { return eval_unary_math(x, c, UnaryMath::Atanh); }},
    {"$avg", eval_avg},
    {"$binarySize", eval_binary_size},
    {"$bitAnd", [](const Value& x, const EvalContext& c) { return eval_bitwise(x, c, BitOp::And); }},
    {"$bitNot", eval_bit_not},
    {"$bitOr", [](const Value& x, const EvalContext& c) { return eval_bitwise(x, c, BitOp::Or); }},
    {"$bitXor", [](const Value& x, const EvalContext& c) { return eval_bitwise(x, c, BitOp::Xor); }},
    {"$bsonSize", eval_bson_size},
    {"$ceil", [](const Value& x, const EvalContext& c) { return eval_ceil_floor(x, c, true); }},
    {"$cmp", eval_cmp},
    {"$concat", eval_concat},
    {"$concatArrays", eval_concat_arrays},
    {"$cond", eval_cond},
    {"$convert", eval_convert},
    {"$cos", [](const Value& x, const EvalContext& c) { return eval_unary_math(x, c, UnaryMath::Cos); }},
    {"$cosh", [](const Value& x, const EvalContext& c) { return eval_unary_math(x, c, UnaryMath::Cosh); }},
    {"$dateAdd", [](const Value& x, const EvalContext& c) { return eval_date_add_subtract(x, c, 1); }},
    {"$dateDiff", eval_date_diff},
    {"$dateFromParts", eval_date_from_parts},
    {"$dateFromString", eval_date_from_string},
    {"$dateSubtract", [](const Value& x, const EvalContext& c) { return eval_date_add_subtract(x, c, -1); }},
    {"$dateToParts", eval_date_to_parts},
    {"$dateToString", eval_date_to_string},
    {"$dateTrunc", eval_date_trunc},
    {"$dayOfMonth", [](const Value& x, const EvalContext& c) { return eval_date_part(x, c, DatePart::DayOfMonth); }},
    {"$dayOfWeek", [](const Value& x, const EvalContext& c) { return eval_date_part(x, c, DatePart::DayOfWeek); }},
    {"$dayOfYear", [](const Value& x, const EvalContext& c) { return eval_date_part(x, c, DatePart::DayOfYear); }},
    {"$degreesToRadians", [](const Value& x, const EvalContext& c) { return eval_unary_math(x, c, UnaryMath::DegreesToRadians); }},
    {"$divide", eval_divide},
    {"$eq", [](const Value& x, const EvalContext& c) { return eval_relation(x, c, Relation::Eq); }},
    {"$exp", [](const Value& x, const EvalContext& c) { return eval_unary_math(x, c, UnaryMath::Exp); }},
    {"$filter", eval_filter},
    {"$first", [](const Value& x, const EvalContext& c) { return eval_first_last(x, c, true); }},
    {"$firstN", [](const Value& x, const EvalContext& c) { return eval_first_n_last_n(x, c, true); }},
    {"$floor", [](const Value& x, const EvalContext& c) { return eval_ceil_floor(x, c, false); }},
    {"$getField", eval_get_field},
    {"$gt", [](const Value& x, const EvalContext& c) { return eval_relation(x, c, Relation::Gt); }},
    {"$gte", [](const Value& x, const EvalContext& c) { return eval_relation(x, c, Relation::Gte); }},
    {"$hour", [](const Value& x, const EvalContext& c) { return eval_date_part(x, c, DatePart::Hour); }},
    {"$ifNull", eval_if_null},
    {"$in", eval_in},
    {"$indexOfArray", eval_index_of_array},
    {"$indexOfBytes", [](const Value& x, const EvalContext& c) { return eval_index_of(x, c, false); }},
    {"$indexOfCP", [](const Value& x, const EvalContext& c) { return eval_index_of(x, c, true); }},
    {"$isArray", eval_is_array},
    {"$isNumber", eval_is_number},
    {"$isoDayOfWeek", [](const Value& x, const EvalContext& c) { return eval_date_part(x, c, DatePart::IsoDayOfWeek); }},
    {"$isoWeek", [](const Value& x, const EvalContext& c) { return eval_date_part(x, c, DatePart::IsoWeek); }},
    {"$isoWeekYear", [](const Value& x, const EvalContext& c) { return eval_date_part(x, c, DatePart::IsoWeekYear); }},
    {"$last", [](const Value& x, const EvalContext& c) { return eval_first_last(x, c, false); }},
    {"$lastN", [](const Value& x, const EvalContext& c) { return eval_first_n_last_n(x, c, false); }},
    {"$let", eval_let},
    {"$literal", eval_literal},
    {"$ln", [](const Value& x, const EvalContext& c) { return eval_unary_math(x, c, UnaryMath::Ln); }},
    {"$log", eval_log},
    {"$log10", [](const Value& x, const EvalContext& c) { return eval_unary_math(x, c, UnaryMath::Log10); }},
    {"$lt", [](const Value& x, const EvalContext& c) { return eval_relation(x, c, Relation::Lt); }},
    {"$lte", [](const Value& x, const EvalContext& c) { return eval_relation(x, c, Relation::Lte); }},
    {"$ltrim", [](const Value& x, const EvalContext& c) { return eval_trim(x, c, TrimEnds::Start); }},
    {"$map", eval_map},
    {"$max", [](const Value& x, const EvalContext& c) { return eval_max_min(x, c, true); }},
    {"$maxN", [](const Value& x, const EvalContext& c) { return eval_max_n_min_n(x, c, true); }},
    {"$median", [](const Value& x, const EvalContext& c) { return eval_median_percentile(x, c, true); }},
    {"$mergeObjects", eval_merge_objects},
    {"$millisecond", [](const Value& x, const EvalContext& c) { return eval_date_part(x, c, DatePart::Millisecond); }},
    {"$min", [](const Value& x, const EvalContext& c) { return eval_max_min(x, c, false); }},
    {"$minN", [](const Value& x, const EvalContext& c) { return eval_max_n_min_n(x, c, false); }},
    {"$minute", [](const Value& x, const EvalContext& c) { return eval_date_part(x, c, DatePart::Minute); }},
    {"$mod", eval_mod},
    {"$month", [](const Value& x, const EvalContext& c) { return eval_date_part(x, c, DatePart::Month); }},
    {"$multiply", [](const Value& x, const EvalContext& c) { return eval_add_multiply(x, c, true); }},
    {"$ne", [](const Value& x, const EvalContext& c) { return eval_relation(x, c, Relation::Ne); }},
    {"$not", eval_not},
    {"$objectToArray", eval_object_to_array},
    {"$or", [](const Value& x, const EvalContext& c) { return eval_and_or(x, c, false); }},
    {"$percentile", [](const Value& x, const EvalContext& c) { return eval_median_percentile(x, c, false); }},
    {"$pow", eval_pow},
    {"$radiansToDegrees", [](const Value& x, const EvalContext& c) { return eval_unary_math(x, c, UnaryMath::RadiansToDegrees); }},
    {"$rand", eval_rand},
    {"$range", eval_range},
    {"$reduce", eval_reduce},
    {"$regexFind", eval_regex_find},
    {"$regexFindAll", eval_regex_find_all},
    {"$regexMatch", eval_regex_match},
    {"$replaceAll", [](const Value& x, const EvalContext& c) { return eval_replace(x, c, true); }},
    {"$replaceOne", [](const Value& x, const EvalContext& c) { return eval_replace(x, c, false); }},
    {"$reverseArray", eval_reverse_array},
    {"$round", eval_round},
    {"$rtrim", [](const Value& x, const EvalContext& c) { return eval_trim(x, c, TrimEnds::End); }},
    {"$second", [](const Value& x, const EvalContext& c) { return eval_date_part(x, c, DatePart::Second); }},
    {"$setDifference", eval_set_difference},
    {"$setEquals", eval_set_equals},
    {"$setField", eval_set_field},
    {"$setIntersection", eval_set_intersection},
    {"$setIsSubset", eval_set_is_subset},
    {"$setUnion", eval_set_union},
    {"$sin", [](const Value& x, const EvalContext& c) { return eval_unary_math(x, c, UnaryMath::Sin); }},
    {"$sinh", [](const Value& x, const EvalContext& c) { return eval_unary_math(x, c, UnaryMath::Sinh); }},
    {"$size", eval_size},
    {"$slice", eval_slice},
    {"$sortArray", eval_sort_array},
    {"$split", eval_split},
    {"$sqrt", [](const Value& x, const EvalContext& c) { return eval_unary_math(x, c, UnaryMath::Sqrt); }},
    {"$strLenBytes", [](const Value& x, const EvalContext& c) { return eval_str_len(x, c, false); }},
    {"$strLenCP", [](const Value& x, const EvalContext& c) { return eval_str_len(x, c, true); }},
    {"$strcasecmp", eval_strcasecmp},
    {"$substr", eval_substr_bytes},
    {"$substrBytes", eval_substr_bytes},
    {"$substrCP", eval_substr_cp},
    {"$subtract", eval_subtract},
    {"$sum", eval_sum},
    {"$switch", eval_switch},
    {"$tan", [](const Value& x, const EvalContext& c) { return eval_unary_math(x, c, UnaryMath::Tan); }},
    {"$tanh", [](const Value& x, const EvalContext& c) { return eval_unary_math(x, c, UnaryMath::Tanh); }},
    {"$toBool", [](const Value& x, const EvalContext& c) { return eval_to_type(x, c, ConvertTarget::Bool); }},
    {"$toDate", [](const Value& x, const EvalContext& c) { return eval_to_type(x, c, ConvertTarget::Date); }},
    {"$toDecimal", [](const Value& x, const EvalContext& c) { return eval_to_type(x, c, ConvertTarget::Decimal); }},
    {"$toDouble", [](const Value& x, const EvalContext& c) { return eval_to_type(x, c, ConvertTarget::Double); }},
    {"$toInt", [](const Value& x, const EvalContext& c) { return eval_to_type(x, c, ConvertTarget::Int); }},
    {"$toLong", [](const Value& x, const EvalContext& c) { return eval_to_type(x, c, ConvertTarget::Long); }},
    {"$toLower", [](const Value& x, const EvalContext& c) { return eval_change_case(x, c, false); }},
    {"$toString", eval_to_string},
    {"$toUpper", [](const Value& x, const EvalContext& c) { return eval_change_case(x, c, true); }},
    {"$trim", [](const Value& x, const EvalContext& c) { return eval_trim(x, c, TrimEnds::Both); }},
    {"$trunc", eval_trunc},
    {"$tsIncrement", [](const Value& x, const EvalContext& c) { return eval_ts_part(x, c, false); }},
    {"$tsSecond", [](const Value& x, const EvalContext& c) { return eval_ts_part(x, c, true); }},
    {"$type", eval_type},
    {"$week", [](const Value& x, const EvalContext& c) { return eval_date_part(x, c, DatePart::Week); }},
    {"$year", [](const Value& x, const EvalContext& c) { return eval_date_part(x, c, DatePart::Year); }},
    {"$zip", eval_zip},
});

// Adding or removing a row means changing this number too, so a row lost or doubled in an edit or
// a merge does not pass unnoticed.
static_assert(kOperators.size() == 144);
// The order is that of byte values, not of a dictionary: capitals come before small letters, so
// $strLenCP stands before $strcasecmp and $isNumber before $isoDayOfWeek. A row out of place could
// make the binary search miss names that are in the table.
static_assert(std::ranges::is_sorted(kOperators, {}, &OperatorEntry::name));
// The sort check accepts equal neighbours, so duplicates need a check of their own. Looking at
// adjacent rows is enough because sorting brings equal names together. With a duplicate, the
// search would stop at the first of the two and the second row could not be reached.
static_assert(std::ranges::adjacent_find(kOperators, {}, &OperatorEntry::name) ==
              kOperators.end());

// Where the names whose second byte is c begin: every name is '$' and a
// letter, so a look-up searches only the names of one letter (an expression
// is walked afresh for every document a scan tests).
constexpr auto kLetterStart = [] {
  // There are 257 entries for 256 byte values because a slice ends where the next byte's slice
  // begins, and byte 255 needs an end as well.
  std::array<std::size_t, 257> start{};
  // Declared outside the loop over bytes so that it only moves forward: the rows are walked once
  // in total, not once per byte.
  std::size_t i = 0;
  // Each start is the index of the first row whose second byte is at least c. The 15 names in $a
  // fill rows 0 to 14, so 'a' starts at 0 and 'b' at 15; the six names in $b put 'c' at 21. The
  // byte is compared as unsigned, matching the order in which string views compare.
  for (std::size_t c = 0; c < 256; ++c) {
    while (i < kOperators.size() && static_cast<unsigned char>(kOperators[i].name[1]) < c) ++i;
    // A byte that no name uses gets the same start as the byte after it, which makes its slice
    // empty. No name begins with $x, so 'x' and 'y' both start at row 142, the row of $year.
    start[c] = i;
  }
  // Closes the slice of byte 255. The loop cannot fill this entry, as it stops at 255.
  start[256] = kOperators.size();
  return start;
}();

// The slices rest on this: only when every name begins with the same byte does sorting by whole
// name also group the rows by their second byte. The length check ensures that this second byte
// exists.
static_assert(std::ranges::all_of(kOperators, [](const OperatorEntry& e) {
  return e.name.size() >= 2 && e.name[0] == '$';
}));

}  // namespace

// Gives the operator's result, or no value when the name is unknown, the row has no function or
// the routine itself gives none; the caller cannot tell these cases apart. A Null result is
// different: it is a value, as when $dateFromString has a null dateString and no onNull.
std::optional<Value> dispatch_operator(std::string_view name, const Value& operand,
                                       const EvalContext& ctx) {
  // Must come before the next line, which reads the second byte: an empty name or a lone '$' has
  // none.
  if (name.size() < 2 || name[0] != '$') return std::nullopt;
  // Plain char may be signed, and a byte of 0x80 or more would then become a negative index. As
  // unsigned it stays within 0 to 255.
  const auto letter = static_cast<unsigned char>(name[1]);
  const auto first = kOperators.begin() + static_cast<std::ptrdiff_t>(kLetterStart[letter]);
  // The sum is computed as int, so byte 255 gives index 256 rather than wrapping to 0. For $bitOr
  // the slice is rows 15 to 20, six names to search instead of 144.
  const auto last = kOperators.begin() + static_cast<std::ptrdiff_t>(kLetterStart[letter + 1]);
  // Finds the first row of the slice whose name is not less than the one asked for, which need not
  // be equal to it: $dateTo lands on $dateToParts.
  auto it = std::ranges::lower_bound(first, last, name, {}, &OperatorEntry::name);
  // The test against last has to come first, because last may be the end of the whole table and
  // must not be dereferenced: $zz sorts after $zip, the final row. The name test then rejects near
  // misses and prefixes.
  if (it == last || it->name != name || it->fn == nullptr) return std::nullopt;
  // The operand is passed on unevaluated, so each routine decides what to evaluate and when;
  // $dateFromString evaluates onNull only if the text is absent or null.
  return it->fn(operand, ctx);
}

}  // namespace orvandel::core
