// The operator routines, one group per family file. Every routine takes its
// operand exactly as written and the context, evaluates what it needs in the
// order its operator defines, and answers a value or no value. The dispatch
// table (dispatch.cpp) maps operator names onto them.
#pragma once

#include "core/expressions/operand.hpp"

namespace orvandel::core::expr {

// variables.cpp: $let, $map, $filter, $reduce.
EvalResult eval_let(const Value& operand, const EvalContext& ctx);
EvalResult eval_map(const Value& operand, const EvalContext& ctx);
EvalResult eval_filter(const Value& operand, const EvalContext& ctx);
EvalResult eval_reduce(const Value& operand, const EvalContext& ctx);

// comparison.cpp: $eq, $ne, $gt, $gte, $lt, $lte, $cmp, $in.
enum class Relation { Eq, Ne, Gt, Gte, Lt, Lte };
EvalResult eval_relation(const Value& operand, const EvalContext& ctx, Relation relation);
// The comparison of two argument values that eval_relation makes.
EvalResult relate(const Value& a, const Value& b, Relation relation);
// The relation of a comparison operator's name ($eq ... $lte), or none.
std::optional<Relation> relation_named(std::string_view name);
EvalResult eval_cmp(const Value& operand, const EvalContext& ctx);
EvalResult eval_in(const Value& operand, const EvalContext& ctx);

// logic.cpp: $and, $or, $not, $cond, $ifNull, $switch, $literal.
EvalResult eval_and_or(const Value& operand, const EvalContext& ctx, bool is_and);
EvalResult eval_not(const Value& operand, const EvalContext& ctx);
EvalResult eval_cond(const Value& operand, const EvalContext& ctx);
EvalResult eval_if_null(const Value& operand, const EvalContext& ctx);
EvalResult eval_switch(const Value& operand, const EvalContext& ctx);
EvalResult eval_literal(const Value& operand, const EvalContext& ctx);

// sets.cpp: $setUnion, $setIntersection, $setEquals, $setDifference,
// $setIsSubset.
EvalResult eval_set_union(const Value& operand, const EvalContext& ctx);
EvalResult eval_set_intersection(const Value& operand, const EvalContext& ctx);
EvalResult eval_set_equals(const Value& operand, const EvalContext& ctx);
EvalResult eval_set_difference(const Value& operand, const EvalContext& ctx);
EvalResult eval_set_is_subset(const Value& operand, const EvalContext& ctx);

// objects.cpp: $mergeObjects, $getField, $setField.
EvalResult eval_merge_objects(const Value& operand, const EvalContext& ctx);
EvalResult eval_get_field(const Value& operand, const EvalContext& ctx);
EvalResult eval_set_field(const Value& operand, const EvalContext& ctx);

// arithmetic.cpp: $add, $multiply, $subtract, $divide, $mod, $abs, $ceil,
// $floor, $round, $trunc.
EvalResult eval_add_multiply(const Value& operand, const EvalContext& ctx, bool multiply);
EvalResult eval_subtract(const Value& operand, const EvalContext& ctx);
EvalResult eval_divide(const Value& operand, const EvalContext& ctx);
EvalResult eval_mod(const Value& operand, const EvalContext& ctx);
EvalResult eval_abs(const Value& operand, const EvalContext& ctx);
EvalResult eval_ceil_floor(const Value& operand, const EvalContext& ctx, bool ceil);
EvalResult eval_round(const Value& operand, const EvalContext& ctx);
EvalResult eval_trunc(const Value& operand, const EvalContext& ctx);

// math.cpp: the one-argument functions, $log, $pow, $atan2, $rand.
enum class UnaryMath {
  Sqrt, Exp, Ln, Log10, DegreesToRadians, RadiansToDegrees,
  Sin, Cos, Tan, Asin, Acos, Atan, Sinh, Cosh, Tanh, Asinh, Acosh, Atanh,
};
EvalResult eval_unary_math(const Value& operand, const EvalContext& ctx, UnaryMath fn);
EvalResult eval_log(const Value& operand, const EvalContext& ctx);
EvalResult eval_pow(const Value& operand, const EvalContext& ctx);
EvalResult eval_atan2(const Value& operand, const EvalContext& ctx);
EvalResult eval_rand(const Value& operand, const EvalContext& ctx);

// accumulators.cpp: $sum, $avg, $max, $min, $first, $last, $firstN, $lastN,
// $maxN, $minN, $median, $percentile. The flag picks the first operator of
// each pair.
EvalResult eval_sum(const Value& operand, const EvalContext& ctx);
EvalResult eval_avg(const Value& operand, const EvalContext& ctx);
EvalResult eval_max_min(const Value& operand, const EvalContext& ctx, bool max);
EvalResult eval_first_last(const Value& operand, const EvalContext& ctx, bool first);
EvalResult eval_first_n_last_n(const Value& operand, const EvalContext& ctx, bool first);
EvalResult eval_max_n_min_n(const Value& operand, const EvalContext& ctx, bool max);
EvalResult eval_median_percentile(const Value& operand, const EvalContext& ctx, bool median);

// bitwise.cpp: $bitAnd, $bitOr, $bitXor, $bitNot.
enum class BitOp { And, Or, Xor };
EvalResult eval_bitwise(const Value& operand, const EvalContext& ctx, BitOp op);
EvalResult eval_bit_not(const Value& operand, const EvalContext& ctx);

// convert.cpp: $convert, $toInt, $toLong, $toDouble, $toDecimal, $toBool,
// $toDate.
// The conversion targets, numbered as the BSON type codes that name them.
enum class ConvertTarget {
  Double = 1, String = 2, ObjectId = 7, Bool = 8, Date = 9, Int = 16, Long = 18, Decimal = 19,
};
struct ConvertResult {
  // Error: this value cannot be converted (onError applies). Unsupported:
  // this pair of kinds is not converted natively.
  enum class Kind { Converted, Error, Unsupported };
  Kind kind;
  Value value;  // when Converted
};
ConvertResult convert_value(const Value& v, ConvertTarget to);
EvalResult eval_convert(const Value& operand, const EvalContext& ctx);
// $toInt and its kin: Null gives Null, anything not converted no value.
EvalResult eval_to_type(const Value& operand, const EvalContext& ctx, ConvertTarget to);

// types.cpp: $type, $toString, $isNumber, $isArray, $bsonSize, $binarySize.
EvalResult eval_type(const Value& operand, const EvalContext& ctx);
EvalResult eval_to_string(const Value& operand, const EvalContext& ctx);
EvalResult eval_is_number(const Value& operand, const EvalContext& ctx);
EvalResult eval_is_array(const Value& operand, const EvalContext& ctx);
EvalResult eval_bson_size(const Value& operand, const EvalContext& ctx);
EvalResult eval_binary_size(const Value& operand, const EvalContext& ctx);

// strings.cpp: $concat, $strLenBytes, $strLenCP, $toLower, $toUpper,
// $strcasecmp, $split, $replaceOne, $replaceAll.
EvalResult eval_concat(const Value& operand, const EvalContext& ctx);
EvalResult eval_str_len(const Value& operand, const EvalContext& ctx, bool code_points);
EvalResult eval_change_case(const Value& operand, const EvalContext& ctx, bool upper);
EvalResult eval_strcasecmp(const Value& operand, const EvalContext& ctx);
EvalResult eval_split(const Value& operand, const EvalContext& ctx);
EvalResult eval_replace(const Value& operand, const EvalContext& ctx, bool all);

// substrings.cpp: $substr, $substrBytes, $substrCP, $indexOfBytes,
// $indexOfCP, $trim, $ltrim, $rtrim.
enum class TrimEnds { Both, Start, End };
EvalResult eval_substr_bytes(const Value& operand, const EvalContext& ctx);
EvalResult eval_substr_cp(const Value& operand, const EvalContext& ctx);
EvalResult eval_index_of(const Value& operand, const EvalContext& ctx, bool code_points);
EvalResult eval_trim(const Value& operand, const EvalContext& ctx, TrimEnds ends);

// regex.cpp: $regexFind, $regexFindAll, $regexMatch.
EvalResult eval_regex_find(const Value& operand, const EvalContext& ctx);
EvalResult eval_regex_find_all(const Value& operand, const EvalContext& ctx);
EvalResult eval_regex_match(const Value& operand, const EvalContext& ctx);

// arrays.cpp: $size, $arrayElemAt, $concatArrays, $reverseArray, $slice,
// $range, $indexOfArray, $zip, $anyElementTrue, $allElementsTrue,
// $arrayToObject, $objectToArray.
EvalResult eval_size(const Value& operand, const EvalContext& ctx);
EvalResult eval_array_elem_at(const Value& operand, const EvalContext& ctx);
EvalResult eval_concat_arrays(const Value& operand, const EvalContext& ctx);
EvalResult eval_reverse_array(const Value& operand, const EvalContext& ctx);
EvalResult eval_slice(const Value& operand, const EvalContext& ctx);
EvalResult eval_range(const Value& operand, const EvalContext& ctx);
EvalResult eval_index_of_array(const Value& operand, const EvalContext& ctx);
EvalResult eval_zip(const Value& operand, const EvalContext& ctx);
EvalResult eval_any_all_elements_true(const Value& operand, const EvalContext& ctx, bool all);
EvalResult eval_array_to_object(const Value& operand, const EvalContext& ctx);
EvalResult eval_object_to_array(const Value& operand, const EvalContext& ctx);

// sort_array.cpp: $sortArray.
EvalResult eval_sort_array(const Value& operand, const EvalContext& ctx);

}  // namespace orvandel::core::expr
