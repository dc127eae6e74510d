// $add, $multiply, $subtract, $divide, $mod, $abs, $ceil, $floor, $round,
// $trunc, the mathematical functions, $pow, $rand and the bitwise operators.
#include <gtest/gtest.h>

#include "core/expressions/eval.hpp"
#include "expr_cases.hpp"

namespace orvandel::core::testing {
namespace {

// Checks the numeric operators by evaluating expression texts and comparing the outcome with
// expected text. Three tables, for basic arithmetic, mathematical functions and bitwise operators,
// feed the shared ExprTable suite, with nullptr for an evaluation that yields no value. Operands
// are largely judged from left to right: a Null ends $add with Null before a later string is
// looked at, while a leading boolean leaves no value. The result kind is part of each expectation,
// because integer results may narrow to Int32 or widen to Int64. $rand has no fixed answer, so a
// separate test checks its range and variation.
const ExprCase kArithmeticCases[] = {
    {"add of the empty array", "{$add: []}", nullptr},
    {"multiply of the empty array", "{$multiply: []}", "1"},
    {"add of a single Int64 keeps it", "{$add: [5L]}", "5L"},
    {"add of a single field path", "{$add: \"$big\"}", "5L"},
    {"add of a single string", "{$add: [\"a\"]}", nullptr},
    {"add of Int64s narrows", "{$add: [2L, 3L]}", "5"},
    {"multiply of a single Int64 narrows", "{$multiply: [5L]}", "5"},
    {"add widens to Int64", "{$add: [2147483647, 1]}", "2147483648L"},
    {"add overflows Int64", "{$add: [9223372036854775807L, 1]}", nullptr},
    {"add of a null and a string", "{$add: [1, null, \"a\"]}", "null"},
    {"add of a missing field", "{$add: [1, \"$nope\"]}", "null"},
    {"add with true", "{$add: [true, 1]}", nullptr},
    {"add of an int and a double", "{$add: [1, 2.5]}", "3.5"},
    {"add of a date and a number", "{$add: [date(1), 1]}", nullptr},
    {"add with a decimal", "{$add: [dec(\"1\"), 1]}", nullptr},
    {"multiply past 64 bits and back", "{$multiply: [4611686018427387904L, 4, 0]}", "0"},
    {"multiply past 128 bits", "{$multiply: [9223372036854775807L, 9223372036854775807L, "
     "9223372036854775807L]}", nullptr},
    {"multiply doubles", "{$multiply: [2, 0.5, 3]}", "3.0"},
    {"subtract", "{$subtract: [5, 7]}", "-2"},
    {"subtract below Int64", "{$subtract: [-9223372036854775808L, 1]}", nullptr},
    {"subtract doubles", "{$subtract: [5.5, 1]}", "4.5"},
    {"subtract two dates", "{$subtract: [date(5), date(1)]}", nullptr},
    {"subtract with three operands", "{$subtract: [1, 2, 3]}", nullptr},
    {"subtract with null first", "{$subtract: [null, true]}", "null"},
    {"subtract with a boolean", "{$subtract: [1, true]}", nullptr},
    {"divide of integers is a double", "{$divide: [6, 3]}", "2.0"},
    {"divide by 0", "{$divide: [1, 0]}", nullptr},
    {"divide by 0.0", "{$divide: [1, 0.0]}", nullptr},
    {"divide by -0.0", "{$divide: [1, -0.0]}", nullptr},
    {"divide by NaN", "{$divide: [1, NaN]}", "NaN"},
    {"divide with null", "{$divide: [null, 0]}", "null"},
    {"mod is Euclidean", "{$mod: [-7, 3]}", "2"},
    {"mod by a negative divisor", "{$mod: [7, -3]}", nullptr},
    {"mod of a double", "{$mod: [7.0, 2]}", nullptr},
    {"mod by 0", "{$mod: [5, 0]}", nullptr},
    {"mod of the smallest Int64", "{$mod: [-9223372036854775808L, 3]}", "1"},
    {"mod of Int64s narrows", "{$mod: [10L, 4L]}", "2"},
    {"abs of the smallest Int32", "{$abs: -2147483648}", "2147483648L"},
    {"abs of an Int64 narrows", "{$abs: -5L}", "5"},
    {"abs of the smallest Int64", "{$abs: -9223372036854775808L}", nullptr},
    {"abs of an array operand", "{$abs: [-5]}", nullptr},
    {"abs of -0.0", "{$abs: -0.0}", "0.0"},
    {"abs of -Inf", "{$abs: -Inf}", "Inf"},
    {"abs of null", "{$abs: null}", "null"},
    {"abs of a string", "{$abs: \"a\"}", nullptr},
    {"floor of -2.1", "{$floor: -2.1}", "-3"},
    {"ceil of -0.5", "{$ceil: -0.5}", "0"},
    {"ceil of 1e19", "{$ceil: 1e19}", nullptr},
    {"ceil of 2^63", "{$ceil: 9223372036854775808.0}", nullptr},
    {"floor of -2^63", "{$floor: -9223372036854775808.0}", "-9223372036854775808L"},
    {"ceil of 3e9", "{$ceil: 3e9}", "3000000000L"},
    {"ceil of NaN", "{$ceil: NaN}", nullptr},
    {"floor of Inf", "{$floor: Inf}", nullptr},
    {"floor of an Int64", "{$floor: 7L}", "7L"},
    {"floor of null", "{$floor: null}", "null"},
    {"floor of a boolean", "{$floor: true}", nullptr},
    {"round half to even down", "{$round: 2.5}", "2.0"},
    {"round half to even up", "{$round: 3.5}", "4.0"},
    {"round an int to a negative place", "{$round: [25, -1]}", "20"},
    {"round 35 to tens", "{$round: [35, -1]}", "40"},
    {"round 15 to tens", "{$round: [15, -1]}", "20"},
    {"round to two places", "{$round: [1234.5678, 2]}", "1234.57"},
    {"round 1.005 to two places", "{$round: [1.005, 2]}", "1.0"},
    {"round an int to a positive place", "{$round: [7, 2]}", "7"},
    {"round with a string place", "{$round: [7, \"a\"]}", "7"},
    {"round with a fractional place", "{$round: [7, 1.5]}", nullptr},
    {"round with a boolean place", "{$round: [7, true]}", nullptr},
    {"round of the empty array", "{$round: []}", nullptr},
    {"round of null", "{$round: [null, 2]}", "null"},
    {"round of null with a bad place", "{$round: [null, 1.5]}", nullptr},
    {"round with an Int64 place reads its low bits", "{$round: [1.23456, 4294967298L]}", "1.23"},
    {"round ignores a third element", "{$round: [1.25, 1, \"$$nope\"]}", "1.2"},
    {"round an int to place -20", "{$round: [9223372036854775807L, -20]}", "0"},
    {"round an int to the smallest place", "{$round: [5, -2147483648]}", "0"},
    {"round the largest Int64 to place -19", "{$round: [9223372036854775807L, -19]}", nullptr},
    {"round a double to a huge place", "{$round: [1.5, 400]}", "NaN"},
    {"round a double to place -400", "{$round: [1.5, -400]}", "NaN"},
    {"round a string", "{$round: \"a\"}", nullptr},
    {"trunc an int", "{$trunc: [7, 0]}", "7.0"},
    {"trunc a negative", "{$trunc: [-1.99, 0]}", "-1.0"},
    {"trunc to a place", "{$trunc: [1.99, 1]}", "1.9"},
    {"trunc of null", "{$trunc: null}", "null"},
    {"trunc with a huge place", "{$trunc: [1.5, 400]}", "NaN"},
};

// Some rows are best read with their numbers. $mod keeps a remainder that is not negative: -7 is 3
// * -3 + 2, hence 2. $round sends ties to the even neighbour, so 25 becomes 20 and 35 becomes 40.
// A place of 4294967298L is 2^32 + 2, whose low 32 bits are 2. Rounding 2^63 - 1 to place -19
// would give 10^19, which no Int64 holds, but at place -20 it is below half a unit and becomes 0.
// $add keeps a single 5L as it is, yet narrows 2L + 3L to 5.
INSTANTIATE_TEST_SUITE_P(Arithmetic, ExprTable, ::testing::ValuesIn(kArithmeticCases), case_name);

// $pow stays exact while both operands are integers and the exponent is at least 0 and below 2^32.
// So 2^63 has no value, while (-2)^63 is the smallest Int64 and fits; an exponent of -1 turns to
// doubles and gives 0.5. Domain errors yield no value, with one exception: a negative base to a
// fractional power gives NaN. NaN operands are not treated alike. $sqrt, $ln, $log and $acosh pass
// NaN through, whereas $cos, $acos and $atanh yield no value, so a shared domain check has to keep
// that difference.
const ExprCase kMathCases[] = {
    {"sqrt", "{$sqrt: 16}", "4.0"},
    {"sqrt of -1", "{$sqrt: -1}", nullptr},
    {"sqrt of -0.0", "{$sqrt: -0.0}", "-0.0"},
    {"sqrt of NaN", "{$sqrt: NaN}", "NaN"},
    {"sqrt of null", "{$sqrt: \"$nope\"}", "null"},
    {"sqrt of a boolean", "{$sqrt: true}", nullptr},
    {"exp of 0", "{$exp: 0}", "1.0"},
    {"ln of 0", "{$ln: 0}", nullptr},
    {"ln of NaN", "{$ln: NaN}", "NaN"},
    {"ln of 1", "{$ln: 1L}", "0.0"},
    {"log10 of 1000", "{$log10: 1000}", "3.0"},
    {"log10 of -1", "{$log10: -1}", nullptr},
    {"log of 8 to base 2", "{$log: [8, 2]}", "3.0"},
    {"log to base 1", "{$log: [8, 1]}", nullptr},
    {"log of -1", "{$log: [-1, 2]}", nullptr},
    {"log to a negative base", "{$log: [8, -2]}", nullptr},
    {"log of NaN", "{$log: [NaN, 2]}", "NaN"},
    {"log with null", "{$log: [null, 2]}", "null"},
    {"log with a boolean", "{$log: [true, 2]}", nullptr},
    {"log with one operand", "{$log: [8]}", nullptr},
    {"pow of ints", "{$pow: [2, 10]}", "1024"},
    {"pow widens to Int64", "{$pow: [2, 31]}", "2147483648L"},
    {"pow past Int64", "{$pow: [2, 63]}", nullptr},
    {"pow of a negative base", "{$pow: [-2, 63]}", "-9223372036854775808L"},
    {"pow past 128 bits", "{$pow: [10, 40]}", nullptr},
    {"pow to -1", "{$pow: [2, -1]}", "0.5"},
    {"pow of 0 to -1", "{$pow: [0, -1]}", nullptr},
    {"pow of 0 to 0", "{$pow: [0, 0]}", "1"},
    {"pow of a double", "{$pow: [2.0, 2]}", "4.0"},
    {"pow to 2^32", "{$pow: [1, 4294967296L]}", nullptr},
    {"pow of 1 to 2^32 - 1", "{$pow: [1, 4294967295L]}", "1"},
    {"pow of -1 to an odd power", "{$pow: [-1, 4294967295L]}", "-1"},
    {"pow of a negative base to a fraction", "{$pow: [-8, 0.5]}", "NaN"},
    {"pow with null", "{$pow: [2, null]}", "null"},
    {"pow with a boolean", "{$pow: [true, 2]}", nullptr},
    {"degrees to radians", "{$degreesToRadians: 180}", "3.141592653589793"},
    {"radians to degrees", "{$radiansToDegrees: 3.141592653589793}", "180.0"},
    {"sin of 0", "{$sin: 0}", "0.0"},
    {"sin of Inf", "{$sin: Inf}", nullptr},
    {"cos of NaN", "{$cos: NaN}", nullptr},
    {"tan of 0", "{$tan: 0L}", "0.0"},
    {"asin of 2", "{$asin: 2}", nullptr},
    {"asin of 1", "{$asin: 1}", "1.5707963267948966"},
    {"acos of 1", "{$acos: 1}", "0.0"},
    {"acos of NaN", "{$acos: NaN}", nullptr},
    {"atan of Inf", "{$atan: Inf}", "1.5707963267948966"},
    {"sinh of 0", "{$sinh: 0}", "0.0"},
    {"cosh of 0", "{$cosh: 0}", "1.0"},
    {"tanh of Inf", "{$tanh: Inf}", "1.0"},
    {"asinh of 0", "{$asinh: 0}", "0.0"},
    {"acosh of 1", "{$acosh: 1}", "0.0"},
    {"acosh of 0.5", "{$acosh: 0.5}", nullptr},
    {"acosh of NaN", "{$acosh: NaN}", "NaN"},
    {"atanh of 1", "{$atanh: 1}", "Inf"},
    {"atanh of -1", "{$atanh: -1}", "-Inf"},
    {"atanh of 0", "{$atanh: 0}", "0.0"},
    {"atanh of 2", "{$atanh: 2}", nullptr},
    {"atanh of NaN", "{$atanh: NaN}", nullptr},
    {"trig of null", "{$cos: null}", "null"},
    {"trig of a string", "{$cos: \"a\"}", nullptr},
    {"atan2", "{$atan2: [1, 1]}", "0.7853981633974483"},
    {"atan2 with null", "{$atan2: [null, 1]}", "null"},
    {"atan2 with a boolean", "{$atan2: [1, false]}", nullptr},
    {"rand of a document with a field", "{$rand: {a: 1}}", nullptr},
    {"rand of the empty array", "{$rand: []}", nullptr},
};

// The $rand rows above cover only malformed operands, since a drawn number cannot be written down
// as expected text. Each instantiation of ExprTable needs its own prefix, here Math, or googletest
// cannot tell the groups apart.
INSTANTIATE_TEST_SUITE_P(Math, ExprTable, ::testing::ValuesIn(kMathCases), case_name);

// With no operands the result is the neutral element of the operation: -1 has all bits set and
// leaves the other side of an AND unchanged, while 0 does so for OR and XOR. An Int32 mixed with
// an Int64 is sign-extended, so -1 becomes 64 one bits and AND with 2^32 returns 2^32; zero
// extension would give 0L. The result stays an Int64 even when small, 3L for 1 and 2L, where $add
// would narrow it. A Null met before the double 1.5 decides the result.
const ExprCase kBitwiseCases[] = {
    {"bitAnd of the empty array", "{$bitAnd: []}", "-1"},
    {"bitOr of the empty array", "{$bitOr: []}", "0"},
    {"bitXor of the empty array", "{$bitXor: []}", "0"},
    {"bitAnd", "{$bitAnd: [12, 10]}", "8"},
    {"bitOr widens with an Int64", "{$bitOr: [1, 2L]}", "3L"},
    {"bitXor", "{$bitXor: [12, 10]}", "6"},
    {"bitAnd sign-extends an Int32", "{$bitAnd: [-1, 4294967296L]}", "4294967296L"},
    {"bitXor of a double", "{$bitXor: [1.0]}", nullptr},
    {"bitOr with null", "{$bitOr: [1, null, 1.5]}", "null"},
    {"bitAnd of a single field path", "{$bitAnd: \"$big\"}", "5L"},
    {"bitNot of 0", "{$bitNot: 0}", "-1"},
    {"bitNot of an Int64", "{$bitNot: 0L}", "-1L"},
    {"bitNot of an array operand", "{$bitNot: [0]}", nullptr},
    {"bitNot of null", "{$bitNot: null}", "null"},
    {"reduce sums with add", "{$reduce: {input: [1, 2, 3], initialValue: 0, "
     "in: {$add: [\"$$value\", \"$$this\"]}}}", "6"},
};

// The last row above is not bitwise: it runs $add inside $reduce, where the accumulator goes 0, 1,
// 3, 6, and so checks that operands can come from $$value and $$this.
INSTANTIATE_TEST_SUITE_P(Bitwise, ExprTable, ::testing::ValuesIn(kBitwiseCases), case_name);

// Draws repeatedly and checks what holds for whichever numbers come out: the kind, the bounds and
// that the results are not constant.
TEST(Rand, DrawsFromTheUnitInterval) {
  Document root;
  Document vars;
  // Parsed once and evaluated many times, so a difference between draws must arise during
  // evaluation and not from parsing.
  Value expr = parse_value("{$rand: {}}");
  bool differs = false;
  // The first draw serves as the reference for the variation check; its own bounds are not tested.
  std::optional<Value> first = eval_expr(expr, EvalContext{root, vars});
  // Both halves are needed, because get<double> is called on this value in the loop.
  ASSERT_TRUE(first && first->is<double>());
  for (int i = 0; i < 100; ++i) {
    std::optional<Value> v = eval_expr(expr, EvalContext{root, vars});
    ASSERT_TRUE(v && v->is<double>());
    // The interval includes 0 and excludes 1. A NaN would fail this comparison and the next one.
    EXPECT_GE(v->get<double>(), 0.0);
    EXPECT_LT(v->get<double>(), 1.0);
    // Once set, the flag stays set. The comparison is with the first draw, so repeated values
    // among later draws do no harm.
    differs = differs || v->get<double>() != first->get<double>();
  }
  // A generator stuck on one number such as 0.5 would pass the bounds and fail only here.
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace orvandel::core::testing
