// $size, $arrayElemAt, $concatArrays, $reverseArray, $slice, $range,
// $indexOfArray, $zip, $anyElementTrue, $allElementsTrue, $arrayToObject and
// $objectToArray.
#include <gtest/gtest.h>

#include "core/expressions/eval.hpp"
#include "expr_cases.hpp"

namespace orvandel::core::testing {
namespace {

// Checks the array operators by evaluating expression texts and comparing them with expected text,
// nullptr meaning that no value results. The rows go to the shared ExprTable suite and read its
// common document, except for one $arrayToObject row that brings its own as a fourth member. Many
// rows fix the order in which operands are judged: $concatArrays of Null and 1 is Null, but of 1
// and Null it has no value, and $slice of Null never looks at its count. Two tests after the table
// build large inputs to reach the limits on range length, size and nesting.
const ExprCase kArrayCases[] = {
    {"size", "{$size: \"$arr\"}", "3"},
    {"size of Null", "{$size: null}", nullptr},
    {"size of an array literal operand", "{$size: [1, 2]}", "2"},
    {"arrayElemAt", "{$arrayElemAt: [\"$arr\", 1]}", "1"},
    {"arrayElemAt -1", "{$arrayElemAt: [\"$arr\", -1]}", "2"},
    {"arrayElemAt at the length", "{$arrayElemAt: [\"$arr\", 3]}", "null"},
    {"arrayElemAt before the start", "{$arrayElemAt: [\"$arr\", -4]}", "null"},
    {"arrayElemAt Null index of a non-array", "{$arrayElemAt: [5, null]}", "null"},
    {"arrayElemAt string index", "{$arrayElemAt: [\"$arr\", \"a\"]}", "null"},
    {"arrayElemAt index 1.5", "{$arrayElemAt: [\"$arr\", 1.5]}", nullptr},
    {"arrayElemAt index 1.0", "{$arrayElemAt: [\"$arr\", 1.0]}", "1"},
    {"arrayElemAt index true", "{$arrayElemAt: [\"$arr\", true]}", nullptr},
    {"arrayElemAt of Null", "{$arrayElemAt: [null, 0]}", "null"},
    {"arrayElemAt of a number", "{$arrayElemAt: [5, 0]}", nullptr},
    {"arrayElemAt smallest index", "{$arrayElemAt: [\"$arr\", -9223372036854775808L]}", "null"},
    {"concatArrays", "{$concatArrays: [[1], \"$arr\", []]}", "[1, 3, 1, 2]"},
    {"concatArrays with Null", "{$concatArrays: [[1], null]}", "null"},
    {"concatArrays of Null and a number", "{$concatArrays: [null, 1]}", "null"},
    {"concatArrays of a number and Null", "{$concatArrays: [1, null]}", nullptr},
    {"concatArrays of nothing", "{$concatArrays: []}", "[]"},
    {"concatArrays of a field path operand", "{$concatArrays: \"$arr\"}", nullptr},
    {"reverseArray", "{$reverseArray: \"$arr\"}", "[2, 1, 3]"},
    {"reverseArray of Null", "{$reverseArray: null}", "null"},
    {"reverseArray of a string", "{$reverseArray: \"ab\"}", nullptr},
    {"slice the last two", "{$slice: [[1, 2, 3, 4, 5], -2]}", "[4, 5]"},
    {"slice more than there is", "{$slice: [[1, 2, 3, 4, 5], 10]}", "[1, 2, 3, 4, 5]"},
    {"slice the last of too many", "{$slice: [[1, 2], -10]}", "[1, 2]"},
    {"slice by the smallest Int64", "{$slice: [[1, 2], -9223372036854775808L]}", "[1, 2]"},
    {"slice with Null n", "{$slice: [[1, 2], null]}", "null"},
    {"slice of Null does not evaluate n", "{$slice: [null, \"$$nope\"]}", "null"},
    {"slice with a fractional n", "{$slice: [[1, 2], 1.5]}", nullptr},
    {"slice with a boolean n", "{$slice: [[1, 2], true]}", nullptr},
    {"slice from -2 for 5", "{$slice: [[0, 1, 2, 3, 4, 5, 6, 7, 8, 9], -2, 5]}", "[8, 9]"},
    {"slice from 2 for 3", "{$slice: [[0, 1, 2, 3, 4, 5, 6, 7, 8, 9], 2, 3]}", "[2, 3, 4]"},
    {"slice from 12", "{$slice: [[0, 1, 2], 12, 3]}", "[]"},
    {"slice for 0", "{$slice: [[0, 1, 2], 0, 0]}", "[]"},
    {"slice for a negative n", "{$slice: [[0, 1, 2], 0, -1]}", "[]"},
    {"slice from far before the start", "{$slice: [[0, 1, 2], -20, 18]}", "[0]"},
    {"slice with a huge n", "{$slice: [[0, 1, 2], 1, 9223372036854775807L]}", "[1, 2]"},
    {"slice Null position", "{$slice: [[0, 1], null, 1]}", "null"},
    {"slice Null position and boolean n", "{$slice: [[0, 1], null, true]}", nullptr},
    {"slice Null position and n without value", "{$slice: [[0, 1], null, \"$$nope\"]}", nullptr},
    {"slice of a string", "{$slice: [\"abc\", 1]}", nullptr},
    {"slice with four elements", "{$slice: [[1], 0, 1, 1]}", nullptr},
    {"range", "{$range: [0, 5]}", "[0, 1, 2, 3, 4]"},
    {"range down by 2", "{$range: [5, 0, -2]}", "[5, 3, 1]"},
    {"range the wrong way", "{$range: [0, 5, -1]}", "[]"},
    {"range of equal bounds", "{$range: [3, 3]}", "[]"},
    {"range past the limit", "{$range: [0, 100001]}", nullptr},
    {"range with step 0", "{$range: [0, 5, 0]}", nullptr},
    {"range with a Null start", "{$range: [null, 5]}", nullptr},
    {"range with a fractional end", "{$range: [0, 5.5]}", nullptr},
    {"range with a whole double end", "{$range: [0, 2.0]}", "[0, 1]"},
    {"range across the Int32 limit", "{$range: [2147483646, 2147483649L]}",
     "[2147483646, 2147483647, 2147483648L]"},
    {"range over the whole Int64 span", "{$range: [-9223372036854775808L, "
     "9223372036854775807L, 4611686018427387904L]}",
     "[-9223372036854775808L, -4611686018427387904L, 0, 4611686018427387904L]"},
    {"range with one element", "{$range: [0]}", nullptr},
    {"indexOfArray", "{$indexOfArray: [[1, 2, 3, 2], 2]}", "1"},
    {"indexOfArray numbers across kinds", "{$indexOfArray: [[1, 2.0], 2L]}", "1"},
    {"indexOfArray from a start", "{$indexOfArray: [[1, 2, 3, 2], 2, 2]}", "3"},
    {"indexOfArray before an end", "{$indexOfArray: [[1, 2, 3, 2], 3, 0, 2]}", "-1"},
    {"indexOfArray with a Null start", "{$indexOfArray: [[1, 2], 2, null]}", "-1"},
    {"indexOfArray with a negative start", "{$indexOfArray: [[1, 2], 1, -5]}", "0"},
    {"indexOfArray with start 2.5", "{$indexOfArray: [[1, 2], 1, 2.5]}", nullptr},
    {"indexOfArray with a negative end", "{$indexOfArray: [[1, 2], 1, 0, -1]}", "-1"},
    {"indexOfArray of Null", "{$indexOfArray: [null, 1]}", "null"},
    {"indexOfArray not found", "{$indexOfArray: [[1], 5]}", "-1"},
    {"indexOfArray meets a decimal first", "{$indexOfArray: [[dec(\"1\"), 1], 1]}", nullptr},
    {"indexOfArray of a string", "{$indexOfArray: [\"abc\", \"b\"]}", nullptr},
    {"zip to the shortest", "{$zip: {inputs: [[1, 2], [3, 4, 5]]}}", "[[1, 3], [2, 4]]"},
    {"zip to the longest", "{$zip: {inputs: [[1, 2], [3, 4, 5]], useLongestLength: true}}",
     "[[1, 3], [2, 4], [null, 5]]"},
    {"zip with defaults",
     "{$zip: {inputs: [[1], [2], [3, 4]], useLongestLength: true, defaults: [\"d\"]}}",
     "[[1, 2, 3], [\"d\", null, 4]]"},
    {"zip useLongestLength as written text",
     "{$zip: {inputs: [[1], [2, 3]], useLongestLength: \"$nope\"}}", "[[1, 2], [null, 3]]"},
    {"zip useLongestLength zero", "{$zip: {inputs: [[1], [2, 3]], useLongestLength: 0}}",
     "[[1, 2]]"},
    {"zip defaults true", "{$zip: {inputs: [[1]], defaults: true}}", nullptr},
    {"zip empty defaults", "{$zip: {inputs: [[], [1]], useLongestLength: 1, defaults: []}}",
     "[[null, 1]]"},
    {"zip of no inputs", "{$zip: {inputs: []}}", "[]"},
    {"zip of a Null input list", "{$zip: {inputs: null}}", "null"},
    {"zip of a non-array input", "{$zip: {inputs: [[1], 2]}}", nullptr},
    {"zip of a Null input", "{$zip: {inputs: [[1], null]}}", nullptr},
    {"zip without inputs", "{$zip: {useLongestLength: true}}", nullptr},
    {"anyElementTrue of the empty array", "{$anyElementTrue: [[]]}", "false"},
    {"allElementsTrue of the empty array", "{$allElementsTrue: [[]]}", "true"},
    {"anyElementTrue", "{$anyElementTrue: [[0, null, 2]]}", "true"},
    {"allElementsTrue with undefined", "{$allElementsTrue: [[1, undefined]]}", "true"},
    {"allElementsTrue with a zero", "{$allElementsTrue: [[1, 0.0]]}", "false"},
    {"anyElementTrue of Null", "{$anyElementTrue: [null]}", nullptr},
    {"anyElementTrue of nothing", "{$anyElementTrue: []}", nullptr},
    {"anyElementTrue ignores later arguments", "{$anyElementTrue: [[1], 5]}", "true"},
    {"anyElementTrue of a field path", "{$anyElementTrue: \"$arr\"}", "true"},
    {"anyElementTrue with a decimal", "{$anyElementTrue: [[dec(\"1\")]]}", nullptr},
    {"allElementsTrue decided before a decimal", "{$allElementsTrue: [[0, dec(\"1\")]]}",
     "false"},
    {"arrayToObject of pairs", "{$arrayToObject: [[\"a\", 1], {k: \"b\", v: 2, x: 0}]}",
     "{a: 1, b: 2}"},
    {"arrayToObject with a numeric name", "{$arrayToObject: [[1, 1]]}", nullptr},
    {"arrayToObject of repeated names", "{$arrayToObject: [[\"a\", 1], [\"b\", 2], [\"a\", 3]]}",
     "{a: 3, b: 2}"},
    {"arrayToObject keeps odd names", "{$arrayToObject: {$literal: [[\"$a.b\", 1], [\"\", 2]]}}",
     "{\"$a.b\": 1, \"\": 2}"},
    {"arrayToObject of a pair document without v", "{$arrayToObject: [{k: \"a\"}]}", nullptr},
    {"arrayToObject of a three-element pair", "{$arrayToObject: [[\"a\", 1, 2]]}", nullptr},
    {"arrayToObject of Null", "{$arrayToObject: null}", "null"},
    {"arrayToObject of a document", "{$arrayToObject: {a: 1}}", nullptr},
    {"arrayToObject of a field path to pairs", "{$arrayToObject: \"$p\"}", "{x: 1}",
     "{p: [[\"x\", 1]]}"},
    {"objectToArray", "{$objectToArray: {a: 1, b: [2]}}", "[{k: \"a\", v: 1}, {k: \"b\", v: [2]}]"},
    {"objectToArray of the empty document", "{$objectToArray: {}}", "[]"},
    {"objectToArray of an array literal", "{$objectToArray: [{a: 1}]}", nullptr},
    {"objectToArray of Null", "{$objectToArray: \"$nope\"}", "null"},
    {"objectToArray round trip", "{$arrayToObject: {$objectToArray: \"$d\"}}",
     "{e: 5, \"\": 7, \"a.b\": 8}"},
};

// Some rows only make sense with the numbers followed through. $slice from -20 for 18 on three
// elements starts at -20 + 3 = -17 and ends before -17 + 18 = 1, so [0] remains; clamping the
// start to 0 first would return all three. The $range over the Int64 span must stop after 2^62,
// because one more step gives 2^63 and overflows. In $zip, the single default "d" belongs to the
// first input, and the second is padded with Null. A name repeated in $arrayToObject keeps its
// first position but takes the last value, giving {a: 3, b: 2}.
INSTANTIATE_TEST_SUITE_P(Arrays, ExprTable, ::testing::ValuesIn(kArrayCases), case_name);

// Pairs with the table row where 100001 elements yield no value: 100000 is the largest length that
// still works, so a limit check that is off by one fails in one place or the other.
TEST(Arrays, RangeGivesItsFullLimit) {
  Document root;
  Document vars;
  // The end is exclusive, so the bounds 0 and 100000 give exactly 100000 elements.
  std::optional<Value> v = eval_expr(parse_value("{$range: [0, 100000]}"), EvalContext{root, vars});
  // Confirms both a value and its kind before get<Array> is used below.
  ASSERT_TRUE(v && v->is_array());
  EXPECT_EQ(v->get<Array>().size(), 100000u);
  // The last element shows that the values run up to the end without a gap at the tail, and that
  // they stay Int32 while they fit.
  EXPECT_TRUE(identical(v->get<Array>().back(), Value(std::int32_t{99999})));
}

// One call of these operators adds little, but $reduce feeds each result into the next step, so
// growth compounds. The three expressions must end without a value instead of returning an
// oversized one or exhausting memory.
TEST(Arrays, GrowthStopsAtTheBounds) {
  Document root;
  // The elements are never read; only their count matters, as $reduce runs once for each. With
  // five more than kMaxNestingDepth, even a body that adds a single level per step passes the
  // limit before the input runs out.
  root.append("input", Value(Array(kMaxNestingDepth + 5, Value(std::int32_t{0}))));
  // A 64 KiB string makes doubling costly at once: ten steps would hold 1024 copies, or 64 MiB,
  // and twenty steps 64 GiB. A small seed would leave the size bound untested for many more steps.
  root.append("seed", Value(std::string(64 * 1024, 'x')));
  Document vars;
  // One context serves the three expressions, since each $reduce starts from its own initialValue.
  EvalContext ctx{root, vars};
  // Doubling an array, and nesting a document one level per step.
  EXPECT_FALSE(eval_expr(
      parse_value("{$reduce: {input: \"$input\", initialValue: [\"$seed\"], "
                  "in: {$concatArrays: [\"$$value\", \"$$value\"]}}}"),
      ctx));
  // Here the growth is in depth. The empty document becomes {k: []}, then {k: [{k: "k", v: []}]},
  // and so on, because $objectToArray turns the previous result into pairs that $arrayToObject
  // wraps again. The total size stays small, so only a nesting check can stop it.
  EXPECT_FALSE(eval_expr(
      parse_value("{$reduce: {input: \"$input\", initialValue: {}, "
                  "in: {$arrayToObject: [[\"k\", {$objectToArray: \"$$value\"}]]}}}"),
      ctx));
  // The same test for arrays alone. The single input ["$$value"] has one element, so $zip returns
  // one row holding it: [] becomes [[[]]], two levels deeper, on each step. A depth check made
  // only where documents are built would miss this path.
  EXPECT_FALSE(eval_expr(
      parse_value("{$reduce: {input: \"$input\", initialValue: [], "
                  "in: {$zip: {inputs: [[\"$$value\"]]}}}}"),
      ctx));
}

}  // namespace
}  // namespace orvandel::core::testing
