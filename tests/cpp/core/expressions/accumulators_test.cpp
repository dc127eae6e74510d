// $sum, $avg, $max, $min, $first, $last, $firstN, $lastN, $maxN, $minN,
// $median and $percentile.
#include <gtest/gtest.h>

#include "core/expressions/eval.hpp"
#include "expr_cases.hpp"

namespace orvandel::core::testing {
namespace {

// Runs the accumulator operators through the expression evaluator and compares results with
// expected text. A table row gives a name, an expression and the expected value, where nullptr
// means that evaluation yields no value and "null" means a real Null result. The text also fixes
// the number kind: 3 is an Int32, 3L an Int64 and 3.0 a double. The rows go to the shared
// ExprTable suite, and their field paths read a common document, in which $arr is [3, 1, 2] and
// $nope is absent. Two tests below build their own documents for a DbPointer operand and for a
// list of 101 numbers.
const ExprCase kAccumulatorCases[] = {
    // $sum: exact integers, narrowed at the end.
    {"sum of Int32s", "{$sum: {$literal: [1, 2, 3]}}", "6"},
    {"sum of an array field", "{$sum: \"$arr\"}", "6"},
    {"sum with an Int64 is Int64", "{$sum: {$literal: [1, 2L]}}", "3L"},
    {"sum of one small Int64", "{$sum: 1L}", "1L"},
    {"sum past the Int32 range", "{$sum: {$literal: [2147483647, 1]}}", "2147483648L"},
    {"sum below the Int32 range", "{$sum: {$literal: [-2147483648, -1]}}", "-2147483649L"},
    {"sum past the Int64 range", "{$sum: {$literal: [9223372036854775807L, 1]}}", nullptr},
    {"sum out of and back into range", "{$sum: {$literal: [9223372036854775807L, 1, -1]}}",
     "9223372036854775807L"},
    {"sum switches to doubles and skips strings", "{$sum: {$literal: [1, 2.5, \"a\"]}}", "3.5"},
    {"sum with a Decimal128", "{$sum: {$literal: [1, dec(\"1\")]}}", nullptr},
    {"sum with a Decimal128 after a double", "{$sum: {$literal: [1.5, dec(\"1\")]}}", nullptr},
    {"sum skips booleans, dates and documents",
     "{$sum: {$literal: [true, date(5), {a: 1}, [2], 4]}}", "4"},
    {"sum of Null", "{$sum: null}", "0"},
    {"sum of a missing field", "{$sum: \"$nope\"}", "0"},
    {"sum of an empty array", "{$sum: {$literal: []}}", "0"},
    {"sum of a string", "{$sum: \"$s\"}", "0"},
    {"sum of an operand written as an array of paths", "{$sum: [\"$a\", \"$f\"]}", "3.5"},
    {"sum of a number", "{$sum: \"$big\"}", "5L"},
    {"sum with an infinity", "{$sum: {$literal: [1, Inf]}}", "Inf"},
    {"sum with a NaN", "{$sum: {$literal: [NaN, 1]}}", "NaN"},
    {"sum of an undefined variable", "{$sum: \"$$nope\"}", nullptr},
    // $avg: always a Double.
    {"avg of Int32s", "{$avg: {$literal: [1, 2]}}", "1.5"},
    {"avg of an exact division", "{$avg: {$literal: [2, 2]}}", "2.0"},
    {"avg rounds once", "{$avg: {$literal: [1, 2, 4]}}", "2.3333333333333335"},
    {"avg counts only numbers", "{$avg: {$literal: [1, \"a\", null, 3]}}", "2.0"},
    {"avg of strings only", "{$avg: {$literal: [\"a\", \"b\"]}}", "null"},
    {"avg of Null", "{$avg: null}", "null"},
    {"avg of a number", "{$avg: \"$a\"}", "1.0"},
    {"avg of an integer sum past 2^53", "{$avg: {$literal: [9007199254740992L, 2]}}", nullptr},
    {"avg of an integer sum of exactly -2^53", "{$avg: {$literal: [-9007199254740992L, 0]}}",
     "-4503599627370496.0"},
    {"avg switched to doubles past 2^53", "{$avg: {$literal: [9007199254740992L, 2, 1.0]}}",
     "3002399751580332.0"},
    {"avg with a Decimal128", "{$avg: {$literal: [dec(\"1\")]}}", nullptr},
    // $max and $min: Nulls skipped, the earliest of equal values kept.
    {"max skips Null", "{$max: {$literal: [1, null, 3]}}", "3"},
    {"max of Nulls only", "{$max: {$literal: [null, null]}}", "null"},
    {"max of an empty array", "{$max: {$literal: []}}", "null"},
    {"max of Null", "{$max: null}", "null"},
    {"max keeps the first of equal values", "{$max: {$literal: [1, 1.0]}}", "1"},
    {"min keeps the first of equal values", "{$min: {$literal: [2.0, 2L, 3]}}", "2.0"},
    {"min of one string", "{$min: \"x\"}", "\"x\""},
    {"min of an array field", "{$min: \"$arr\"}", "1"},
    {"max orders kinds: strings after numbers", "{$max: {$literal: [1, \"a\", 2]}}", "\"a\""},
    {"min orders kinds: numbers before strings", "{$min: {$literal: [\"a\", 5L]}}", "5L"},
    {"min across a Decimal128", "{$min: {$literal: [1, dec(\"0.5\")]}}", "dec(\"0.5\")"},
    {"max of documents", "{$max: {$literal: [{a: 1}, {a: 2}]}}", "{a: 2}"},
    {"max of an operand written as an array", "{$max: [\"$a\", \"$f\"]}", "2.5"},
    {"max of an undefined variable", "{$max: \"$$nope\"}", nullptr},
    // $first and $last: one expression.
    {"first of an empty array", "{$first: {$literal: []}}", "null"},
    {"last of an array", "{$last: {$literal: [1, 2, 3]}}", "3"},
    {"first of an operand written as an array", "{$first: [1, 2, 3]}", "1"},
    {"first of an operand holding one path", "{$first: [\"$arr\"]}", "[3, 1, 2]"},
    {"first of an array field", "{$first: \"$arr\"}", "3"},
    {"last of an array of documents", "{$last: \"$docs\"}", "{c: 2}"},
    {"first of a string", "{$first: \"$s\"}", nullptr},
    {"first of Null", "{$first: null}", "null"},
    {"last of a missing field", "{$last: \"$nope\"}", "null"},
    {"first keeps a Null element", "{$first: {$literal: [null, 1]}}", "null"},
    // $firstN and $lastN.
    {"firstN 2 of 5", "{$firstN: {n: 2, input: [1, 2, 3, 4, 5]}}", "[1, 2]"},
    {"lastN 2 of 5", "{$lastN: {n: 2, input: [1, 2, 3, 4, 5]}}", "[4, 5]"},
    {"firstN more than there is", "{$firstN: {n: 10, input: [1, 2, 3, 4, 5]}}",
     "[1, 2, 3, 4, 5]"},
    {"lastN more than there is", "{$lastN: {n: 10, input: [1, 2]}}", "[1, 2]"},
    {"firstN of the largest Int64", "{$firstN: {n: 9223372036854775807L, input: [1, 2]}}",
     "[1, 2]"},
    {"firstN of a huge double saturates", "{$lastN: {n: 1e300, input: [1, 2]}}", "[1, 2]"},
    {"firstN with n 2.0", "{$firstN: {n: 2.0, input: [1, 2, 3]}}", "[1, 2]"},
    {"firstN with n from a field", "{$firstN: {n: \"$a\", input: \"$arr\"}}", "[3]"},
    {"firstN keeps Nulls and every kind", "{$firstN: {n: 2, input: [null, true, 3]}}",
     "[null, true]"},
    {"firstN of an empty array", "{$firstN: {n: 1, input: []}}", "[]"},
    {"firstN with n 0", "{$firstN: {n: 0, input: [1]}}", nullptr},
    {"firstN with n -1", "{$firstN: {n: -1, input: [1]}}", nullptr},
    {"firstN with n 1.5", "{$firstN: {n: 1.5, input: [1]}}", nullptr},
    {"firstN with n Inf", "{$firstN: {n: Inf, input: [1]}}", nullptr},
    {"firstN with n NaN", "{$firstN: {n: NaN, input: [1]}}", nullptr},
    {"firstN with a string n", "{$firstN: {n: \"2\", input: [1]}}", nullptr},
    {"firstN with a Null n", "{$firstN: {n: null, input: [1]}}", nullptr},
    {"firstN with a boolean n", "{$firstN: {n: true, input: [1]}}", nullptr},
    {"firstN with a Decimal128 n", "{$firstN: {n: dec(\"1\"), input: [1]}}", nullptr},
    {"firstN without n", "{$firstN: {input: [1]}}", nullptr},
    {"firstN without input", "{$firstN: {n: 1}}", nullptr},
    {"firstN of a Null input", "{$firstN: {n: 1, input: null}}", nullptr},
    {"firstN of a string input", "{$firstN: {n: 1, input: \"abc\"}}", nullptr},
    {"firstN with an operand that is not a document", "{$firstN: [1, 2]}", nullptr},
    {"lastN ignores other fields", "{$lastN: {n: 1, input: [1, 2], x: \"$$nope\"}}", "[2]"},
    // $maxN and $minN: Nulls removed, stable sort by the canonical order.
    {"maxN 2", "{$maxN: {n: 2, input: [3, null, 1, 2]}}", "[3, 2]"},
    {"minN 2", "{$minN: {n: 2, input: [3, null, 1, 2]}}", "[1, 2]"},
    {"minN more than there is", "{$minN: {n: 9, input: [3, null, 1]}}", "[1, 3]"},
    {"maxN of Nulls only", "{$maxN: {n: 2, input: [null]}}", "[]"},
    {"minN keeps equal values in input order", "{$minN: {n: 3, input: [1.0, 1, 0, 1L]}}",
     "[0, 1.0, 1]"},
    {"maxN keeps equal values in input order", "{$maxN: {n: 3, input: [1, \"a\", 1.0, 1L]}}",
     "[\"a\", 1, 1.0]"},
    {"maxN over mixed kinds", "{$maxN: {n: 2, input: [[1], {a: 1}, \"z\"]}}", "[[1], {a: 1}]"},
    {"maxN past the insertion-sort size", "{$maxN: {n: 3, input: {$range: [0, 30]}}}",
     "[29, 28, 27]"},
    {"minN past the insertion-sort size",
     "{$minN: {n: 2, input: {$reverseArray: {$range: [0, 30]}}}}", "[0, 1]"},
    {"maxN with a boolean", "{$maxN: {n: 2, input: [1, true]}}", nullptr},
    {"minN with a NaN", "{$minN: {n: 2, input: [1, NaN]}}", nullptr},
    {"minN with a Decimal128", "{$minN: {n: 2, input: [1, dec(\"2\")]}}", nullptr},
    {"minN with a boolean inside an array", "{$minN: {n: 2, input: [[true]]}}", nullptr},
    {"maxN with n 0", "{$maxN: {n: 0, input: [1]}}", nullptr},
    // $median and $percentile.
    {"median of four", "{$median: {input: [1, 2, 3, 4], method: \"approximate\"}}", "2.0"},
    {"median of five unsorted",
     "{$median: {input: [5, 1, 4, 2, 3], method: \"approximate\"}}", "3.0"},
    {"median of an empty array", "{$median: {input: [], method: \"approximate\"}}", "null"},
    {"median of a number", "{$median: {input: 5, method: \"approximate\"}}", "5.0"},
    {"median of Null", "{$median: {input: null, method: \"approximate\"}}", "null"},
    {"median of a field", "{$median: {input: \"$arr\", method: \"approximate\"}}", "2.0"},
    {"median skips other kinds",
     "{$median: {input: [\"a\", 1, null, true, 3, 2], method: \"approximate\"}}", "2.0"},
    {"median leaves NaN out", "{$median: {input: [NaN, 3], method: \"approximate\"}}", "3.0"},
    {"median of a Decimal128", "{$median: {input: [dec(\"2.5\")], method: \"approximate\"}}",
     "2.5"},
    {"median of a Decimal128 NaN", "{$median: {input: [dec(\"NaN\")], method: \"approximate\"}}",
     "null"},
    {"median of a Decimal128 beyond the double range",
     "{$median: {input: [dec(\"1E+400\")], method: \"approximate\"}}", "Inf"},
    {"median of a negative tiny Decimal128",
     "{$median: {input: [dec(\"-1E-400\")], method: \"approximate\"}}", "-0.0"},
    {"median of a Decimal128 infinity",
     "{$median: {input: [dec(\"-Infinity\")], method: \"approximate\"}}", "-Inf"},
    {"median with another method", "{$median: {input: [1], method: \"exact\"}}", nullptr},
    {"median with the method as an expression",
     "{$median: {input: [1], method: {$literal: \"approximate\"}}}", nullptr},
    {"median without method", "{$median: {input: [1]}}", nullptr},
    {"median without input", "{$median: {method: \"approximate\"}}", nullptr},
    {"median of an input without value", "{$median: {input: \"$$nope\", method: \"approximate\"}}",
     nullptr},
    {"median with an operand that is not a document", "{$median: [1, 2]}", nullptr},
    {"percentiles", "{$percentile: {input: [1, 2, 3, 4], p: [0, 0.25, 0.26, 1], "
     "method: \"approximate\"}}", "[1.0, 1.0, 2.0, 4.0]"},
    {"percentile keeps the order of p",
     "{$percentile: {input: [4, 3, 2, 1], p: [1, 0.5, 1L], method: \"approximate\"}}",
     "[4.0, 2.0, 4.0]"},
    {"percentile above 1", "{$percentile: {input: [1], p: [1.5], method: \"approximate\"}}",
     nullptr},
    {"percentile below 0", "{$percentile: {input: [1], p: [-0.1], method: \"approximate\"}}",
     nullptr},
    {"percentile of NaN", "{$percentile: {input: [1], p: [NaN], method: \"approximate\"}}",
     nullptr},
    {"percentile given as a boolean",
     "{$percentile: {input: [1], p: [true], method: \"approximate\"}}", nullptr},
    {"percentile given as a Decimal128",
     "{$percentile: {input: [1], p: [dec(\"0.5\")], method: \"approximate\"}}", nullptr},
    {"percentile with p as an expression",
     "{$percentile: {input: [1], p: {$literal: [0.5]}, method: \"approximate\"}}", nullptr},
    {"percentile with p a number", "{$percentile: {input: [1], p: 0.5, method: \"approximate\"}}",
     nullptr},
    {"percentile without p", "{$percentile: {input: [1], method: \"approximate\"}}", nullptr},
    {"percentile with an empty p", "{$percentile: {input: [1], p: [], method: \"approximate\"}}",
     "[]"},
    {"percentile of no numbers",
     "{$percentile: {input: [], p: [0.5, 0.9], method: \"approximate\"}}", "[null, null]"},
};

// The rows near 2^53 show when $avg gives up. An integer sum of 2^53 + 2 yields no value, while
// exactly -2^53 is still accepted and halves to -4503599627370496.0. Once a double takes part the
// limit no longer applies: 2^53 + 2 + 1.0 falls midway between two doubles, rounds to
// 9007199254740996, and a third of that is 3002399751580332.0. $sum checks its range on the final
// total, so 2^63 - 1 + 1 - 1 succeeds. Row names must stay distinct after case_name has turned
// them into test names, because googletest rejects duplicates within one instantiation.
INSTANTIATE_TEST_SUITE_P(Accumulators, ExprTable, ::testing::ValuesIn(kAccumulatorCases),
                         case_name);

// A pair that the query order cannot decide ends $max and $min without a
// value; a single such value is returned as it is.
TEST(Accumulators, MaxMinOfAnUnorderedPair) {
  // The operands are stored in a document and reached by field path, so the expressions only have
  // to name "p" for the pair and "one" for the lone pointer.
  Document root;
  // The ObjectId keeps its default, since the test depends on the kind of the value and not on its
  // content. The constant is copied into both fields and stays available for the final comparison.
  const Value pointer(DbPointer{"db.c", ObjectId{}});
  // Two elements are enough to force a comparison. The 1 is not Null, so it cannot be skipped, and
  // neither $max nor $min can settle on a result without ordering it against the pointer.
  root.append("p", Value(Array{Value(std::int32_t{1}), pointer}));
  root.append("one", pointer);
  // No expression here reads a $$ variable, so the variables stay empty.
  Document vars;
  EvalContext ctx{root, vars};
  // The check is for an empty optional. A Null result would be a Value inside the optional, would
  // count as true and would fail here, so the test tells "cannot be decided" apart from "there was
  // nothing to compare", for which the table expects Null.
  EXPECT_FALSE(eval_expr(parse_value("{$max: \"$p\"}"), ctx));
  // $min gets the same pair because it looks for the opposite end of the order: an implementation
  // that treated an undecided comparison as "not greater" could keep the 1 in one operator and
  // take the pointer in the other. Neither outcome is accepted.
  EXPECT_FALSE(eval_expr(parse_value("{$min: \"$p\"}"), ctx));
  // An operand that is not an array counts as a single candidate, as in the table row where $min
  // of "x" gives "x". With no second value there is nothing to order, so the pointer's lack of a
  // place in the query order does no harm.
  std::optional<Value> single = eval_expr(parse_value("{$max: \"$one\"}"), ctx);
  // The next line dereferences the optional, so an empty one has to end the test here.
  ASSERT_TRUE(single);
  // The result must be the pointer itself with its kind kept, not a Null or a converted value.
  EXPECT_TRUE(identical(*single, pointer));
}

// The median of a long list comes from the sorted numbers, whatever the
// input order.
TEST(Accumulators, MedianOfALongShuffledList) {
  // The list is built in code because its length is the point: the table's $median and $percentile
  // rows use at most six elements, which says little about how a longer input is ordered.
  Array input;
  // Since 101 is prime and 37 is not a multiple of it, the products modulo 101 visit each number
  // from 0 to 100 exactly once. The list starts 0, 37, 74, 10 (3 * 37 = 111, less 101), so it is
  // well mixed, the same on each run and free of duplicates. After sorting, the element at index k
  // is k, which makes the expected percentiles easy to work out. Changing the length to a multiple
  // of 37 would break this.
  for (int i = 0; i < 101; ++i) input.push_back(Value(std::int32_t{(i * 37) % 101}));
  Document root;
  // The array is moved into the document, so input must not be read after this line.
  root.append("xs", Value(std::move(input)));
  Document vars;
  // The expected numbers follow from taking the element whose rank is p times the count, rounded
  // up. With 101 numbers, 0.5 gives 50.5 and so the 51st, which is 50; 0.1 gives 10.1 and so the
  // 11th, which is 10; 0.99 gives 99.99 and so the 100th, which is 99. Nothing is interpolated,
  // which is also why the table's median of 1, 2, 3, 4 is 2.0 and not 2.5.
  std::optional<Value> got = eval_expr(
      parse_value("{$percentile: {input: \"$xs\", p: [0.5, 0.1, 0.99], method: \"approximate\"}}"),
      EvalContext{root, vars});
  // Stops before the dereference below if evaluation gave no value.
  ASSERT_TRUE(got);
  // The answers come back in the order of p, not in ascending order, and as doubles although the
  // input holds Int32s. Writing 50 for 50.0 in the expected text would therefore make the
  // comparison fail.
  EXPECT_TRUE(identical(*got, parse_value("[50.0, 10.0, 99.0]")));
}

}  // namespace
}  // namespace orvandel::core::testing
