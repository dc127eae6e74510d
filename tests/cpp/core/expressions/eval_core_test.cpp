// Field paths, variables, literals, arrays, documents, dispatch by name and
// truthiness.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/expressions/eval.hpp"
#include "expr_cases.hpp"

namespace orvandel::core::testing {
namespace {

// Exercises the evaluator's core rules through a table of expressions, then tests truthiness and
// the limits on values built during evaluation. Table rows go through the ExprTable fixture and
// may bring their own document and variables as the last two strings. The later tests call
// eval_expr directly with a context they build, because they need inputs sized from
// kMaxNestingDepth or must inspect the context afterwards. Throughout, an empty result means no
// value, which is distinct from Null: a missing field is Null, whereas an undefined variable gives
// nothing and takes any array or document literal around it with it.
const ExprCase kCoreCases[] = {
    // Field paths: arrays are entered only by position.
    {"path to a field", "\"$a\"", "1"},
    {"path into array of documents by name is Null", "\"$docs.c\"", "null"},
    {"path with a digit segment", "\"$docs.1.c\"", "2"},
    {"missing field is Null", "\"$nope\"", "null"},
    {"path through a scalar is Null", "\"$a.b\"", "null"},
    {"dollar alone names the empty field", "\"$\"", "10"},
    {"dollar alone without an empty field", "\"$\"", "null", "{a: 1}"},
    {"dotted path is not a field name", "\"$a.b\"", "5", "{a: {b: 5}, \"a.b\": 9}"},
    {"empty string is itself", "\"\"", "\"\""},
    {"plain string is itself", "\"abc\"", "\"abc\""},
    // Variables.
    {"ROOT gives the document", "\"$$ROOT\"", "{a: 1}", "{a: 1}"},
    {"CURRENT gives the document", "\"$$CURRENT\"", "{a: 1}", "{a: 1}"},
    {"CURRENT with a path", "\"$$CURRENT.d.e\"", "5"},
    {"ROOT with a missing path", "\"$$ROOT.zz\"", "null"},
    {"KEEP gives its name", "\"$$KEEP\"", "\"$$KEEP\""},
    {"PRUNE gives its name", "\"$$PRUNE\"", "\"$$PRUNE\""},
    {"DESCEND gives its name", "\"$$DESCEND\"", "\"$$DESCEND\""},
    {"KEEP with a path is Null", "\"$$KEEP.a\"", "null"},
    {"NOW gives no value", "\"$$NOW\"", nullptr},
    {"REMOVE gives no value", "\"$$REMOVE\"", nullptr},
    {"CLUSTER_TIME gives no value", "\"$$CLUSTER_TIME\"", nullptr},
    {"undefined variable gives no value", "\"$$x\"", nullptr},
    {"two dollars alone give no value", "\"$$\"", nullptr},
    {"two dollars with an empty-named variable", "\"$$\"", "3", nullptr, "{\"\": 3}"},
    {"user variable", "\"$$x\"", "[1, 2]", nullptr, "{x: [1, 2]}"},
    {"user variable hides ROOT", "\"$$ROOT\"", "7", nullptr, "{ROOT: 7}"},
    {"array variable with a path is Null", "\"$$x.0\"", "null", nullptr, "{x: [1, 2]}"},
    {"document variable with an array path", "\"$$x.arr.0\"", "4", nullptr, "{x: {arr: [4]}}"},
    {"variable path ending in a dot", "\"$$x.\"", "6", nullptr, "{x: {\"\": 6}}"},
    {"system names are case-sensitive", "\"$$root\"", nullptr},
    // Arrays and object literals.
    {"array evaluates its elements", "[\"$a\", \"$s\", 3]", "[1, \"x\", 3]"},
    {"array with an element without value", "[1, 2, \"$$nope\"]", nullptr},
    {"array with a leading element without value", "[\"$$nope\", 1]", nullptr},
    {"empty document literal", "{}", "{}"},
    {"object literal keeps names and order", "{z: \"$a\", y: 2}", "{z: 1, y: 2}"},
    {"two dollar names are an object literal", "{$eq: [1, 2], x: 1}", "{$eq: [1, 2], x: 1}"},
    {"object literal with a value without value", "{x: \"$$nope\"}", nullptr},
    {"other values are themselves", "[1.5, 5L, null, true, date(3), ts(1, 2), minKey]",
     "[1.5, 5L, null, true, date(3), ts(1, 2), minKey]"},
    {"decimal is itself", "dec(\"1.5\")", "dec(\"1.5\")"},
    // Dispatch.
    {"unknown operator gives no value", "{$nope: 1}", nullptr},
    {"operator names are case-sensitive", "{$EQ: [1, 1]}", nullptr},
    {"name too long for any operator", "{$thisNameIsFarTooLong: 1}", nullptr},
    {"lone dollar operator name", "{$: 1}", nullptr},
    {"known but not yet evaluated operator", "{$year: \"$a\"}", nullptr},
    {"list operand that is not an array is one argument", "{$eq: \"$arr\"}", nullptr},
};

// GoogleTest calls case_name once for each row, and the names it returns must be unique within
// Core.
INSTANTIATE_TEST_SUITE_P(Core, ExprTable, ::testing::ValuesIn(kCoreCases), case_name);

struct TruthCase {
  const char* value;
  // Three outcomes: true, false, and empty when is_truthy declines to answer. Empty and false
  // compare unequal, so a refusal cannot pass as false.
  std::optional<bool> truthy;
};

class Truthiness : public ::testing::TestWithParam<TruthCase> {};

// The optionals are compared whole, so a row fails both on a wrong answer and on an answer given
// where none is expected.
TEST_P(Truthiness, FollowsTheTable) {
  EXPECT_EQ(is_truthy(parse_value(GetParam().value)), GetParam().truthy) << GetParam().value;
}

// Only false, Null and numeric zeros are false, negative zero included. NaN is not equal to zero
// and is therefore true. Empty strings, arrays and documents are true, and so is undefined, unlike
// Null.
INSTANTIATE_TEST_SUITE_P(
    Values, Truthiness,
    ::testing::Values(TruthCase{"0.0", false}, TruthCase{"-0.0", false}, TruthCase{"NaN", true},
                      TruthCase{"0.5", true}, TruthCase{"0", false}, TruthCase{"0L", false},
                      TruthCase{"-1L", true}, TruthCase{"false", false}, TruthCase{"true", true},
                      TruthCase{"null", false}, TruthCase{"\"\"", true}, TruthCase{"[]", true},
                      TruthCase{"{}", true}, TruthCase{"undefined", true},
                      TruthCase{"date(0)", true}, TruthCase{"minKey", true},
                      // Whether a decimal zero is false is not settled
                      // natively: no answer.
                      TruthCase{"dec(\"0\")", std::nullopt},
                      TruthCase{"dec(\"1\")", std::nullopt}));

// $let adds y and $setField changes field a of the document held in x. Both must work on values of
// their own: the result is {a: 2}, while the caller's x keeps a: 1 and gains no neighbour y.
TEST(EvalExpr, LeavesContextUnchanged) {
  Document root = parse_document(kSampleDoc);
  Document vars = parse_document("{x: {a: 1}}");
  // The copies are taken before evaluation, since afterwards there would be nothing left to
  // compare with.
  const Document root_before = root;
  const Document vars_before = vars;
  Value expr = parse_value(
      "{$let: {vars: {y: 2}, in: {$setField: {field: \"a\", input: \"$$x\", value: \"$$y\"}}}}");
  std::optional<Value> got = eval_expr(expr, EvalContext{root, vars});
  ASSERT_TRUE(got);
  EXPECT_TRUE(identical(*got, parse_value("{a: 2}")));
  EXPECT_TRUE(identical(root, root_before));
  EXPECT_TRUE(identical(vars, vars_before));
}

// Values built during evaluation are kept within the nesting bound and the
// size bound; past either, the expression gives no value instead of building
// something nothing else could process safely.
Value nest_arrays(int depth) {
  // The scalar is level 0 and each turn of the loop wraps one more array round it, so a depth of 2
  // gives [[1]] and a depth of 0 gives the bare number.
  Value v(std::int32_t{1});
  for (int i = 0; i < depth; ++i) v = Value(Array{std::move(v)});
  return v;
}

// With a bound of N, the field holds N - 1 levels. One literal around it reaches N and is
// accepted; two reach N + 1 and are refused.
TEST(EvalExpr, ArrayLiteralDeeperThanTheBoundGivesNoValue) {
  Document root;
  root.append("deep", nest_arrays(kMaxNestingDepth - 1));
  Document vars;
  EvalContext ctx{root, vars};
  // One level more still fits: the result nests exactly to the bound.
  std::optional<Value> at_bound = eval_expr(parse_value("[\"$deep\"]"), ctx);
  ASSERT_TRUE(at_bound);
  // Shows that the accepted value sits exactly on the bound, so a limit that is off by one would
  // fail here or in the next check.
  EXPECT_EQ(nesting_depth(*at_bound), kMaxNestingDepth);
  EXPECT_FALSE(eval_expr(parse_value("[[\"$deep\"]]"), ctx));
  // Document levels count towards the same bound as array levels.
  EXPECT_FALSE(eval_expr(parse_value("{x: {y: \"$deep\"}}"), ctx));
}

// No single literal here is deep; the depth comes from wrapping the accumulator once per step. The
// four reductions build that extra level in different ways: array literal, object literal,
// $setField and $map. Each way must therefore check the depth of what it builds.
TEST(EvalExpr, ReduceThatNestsItsAccumulatorStopsAtTheBound) {
  Document root;
  // Only the number of elements matters, because the reductions never read the current one. Five
  // more than the bound makes sure that one level per step passes it.
  Array input(kMaxNestingDepth + 5, Value(std::int32_t{0}));
  root.append("input", Value(input));
  Document vars;
  EvalContext ctx{root, vars};
  EXPECT_FALSE(eval_expr(
      parse_value("{$reduce: {input: \"$input\", initialValue: [], in: [\"$$value\"]}}"), ctx));
  EXPECT_FALSE(eval_expr(
      parse_value("{$reduce: {input: \"$input\", initialValue: {}, in: {v: \"$$value\"}}}"), ctx));
  EXPECT_FALSE(eval_expr(
      parse_value("{$reduce: {input: \"$input\", initialValue: {}, in: {$setField: "
                  "{field: \"v\", input: {}, value: \"$$value\"}}}}"),
      ctx));
  EXPECT_FALSE(eval_expr(
      parse_value("{$reduce: {input: \"$input\", initialValue: [], in: {$map: "
                  "{input: [1], in: \"$$value\"}}}}"),
      ctx));
}

// Each step puts the accumulator into the result twice, so the size doubles: 64 KiB of seed
// becomes 16 MiB after 8 steps, long before the 64 steps are done. The check has to act during the
// reduction, not on its final value.
TEST(EvalExpr, ReduceThatDoublesItsAccumulatorStopsAtTheSizeBound) {
  Document root;
  root.append("input", Value(Array(64, Value(std::int32_t{0}))));
  root.append("seed", Value(std::string(64 * 1024, 'x')));
  Document vars;
  EvalContext ctx{root, vars};
  // 2^64 copies of the seed if nothing stopped it.
  EXPECT_FALSE(eval_expr(
      parse_value("{$reduce: {input: \"$input\", initialValue: [\"$seed\"], "
                  "in: {$map: {input: [1, 2], in: \"$$value\"}}}}"),
      ctx));
  // The same doubling through a document literal whose two fields both hold the accumulator.
  EXPECT_FALSE(eval_expr(
      parse_value("{$reduce: {input: \"$input\", initialValue: \"$seed\", "
                  "in: {a: \"$$value\", b: \"$$value\"}}}"),
      ctx));
}

}  // namespace
}  // namespace orvandel::core::testing
