// The evaluator core: field paths, variables, literals, arrays, documents and
// truthiness.
#include "core/expressions/eval.hpp"

#include <gtest/gtest.h>

#include "core/bson/text.hpp"
#include "tests/cpp/core/query/test_support.hpp"

namespace orvandel::core {
namespace {

using testing::J;
using testing::JV;

// Runs the evaluator on small JSON inputs and compares the outcome with a JSON value, or with the
// absence of one. Each row carries a root document, user variables, an expression and the expected
// result; the parameterized test parses them, builds the context and evaluates. Field paths,
// variables and composite literals are separate groups over that one test. Argument lists and
// truthiness are then checked by calling their functions directly.
struct EvalCase {
  const char* root;
  const char* vars;
  const char* expression;  // JSON of the expression value
  const char* expected;    // JSON of the value, or nullptr for no value
};

// GoogleTest uses this to print a row when its test fails. It must stay in the namespace of
// EvalCase to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const EvalCase& c) {
  return os << c.expression << " with root " << c.root << " and vars " << c.vars;
}

class EvalCases : public ::testing::TestWithParam<EvalCase> {};

TEST_P(EvalCases, Evaluates) {
  const EvalCase& c = GetParam();
  const Document root = J(c.root);
  const Document vars = J(c.vars);
  const std::optional<Value> got = eval_expr(JV(c.expression), EvalContext{root, vars});
  if (c.expected == nullptr) {
    // The streamed text is evaluated only when the expectation fails, that is when got holds a
    // value, so the dereference never meets an empty optional.
    EXPECT_FALSE(got.has_value()) << debug_text(*got);
  } else {
    // ASSERT rather than EXPECT: it leaves the test at once, before the next line dereferences an
    // empty result.
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(identical(*got, JV(c.expected)))
        << debug_text(*got) << " vs " << debug_text(JV(c.expected));
  }
}

// A name does not reach into the elements of an array, so $a.b is Null there, while the position
// in $a.1.b selects the second element and gives 2. A lone dollar asks for the field with the
// empty name.
INSTANTIATE_TEST_SUITE_P(FieldPaths, EvalCases, ::testing::Values(
    EvalCase{R"({"a": [{"b": 1}, {"b": 2}]})", "{}", R"("$a.b")", "null"},
    EvalCase{R"({"a": [{"b": 1}, {"b": 2}]})", "{}", R"("$a.1.b")", "2"},
    EvalCase{R"({"a": 1})", "{}", R"("$missing")", "null"},
    EvalCase{R"({"a": {"b": [5]}})", "{}", R"("$a.b")", "[5]"},
    EvalCase{R"({"": 3})", "{}", R"("$")", "3"},
    EvalCase{R"({"a": 1})", "{}", R"("$")", "null"},
    EvalCase{R"({"a": 1})", "{}", R"("")", R"("")"},
    EvalCase{R"({"a": 1})", "{}", R"("a")", R"("a")"}));

// A user variable hides a system one of the same name. Paths after a variable enter arrays only
// below a document: $$x.0 on an array is Null, but $$x.arr.0 gives 1. The trailing dot of $$ROOT.
// asks for a field with an empty name, hence Null.
INSTANTIATE_TEST_SUITE_P(Variables, EvalCases, ::testing::Values(
    EvalCase{R"({"a": 1, "b": {"c": 2}})", "{}", R"("$$ROOT")", R"({"a": 1, "b": {"c": 2}})"},
    EvalCase{R"({"a": 1, "b": {"c": 2}})", "{}", R"("$$CURRENT")", R"({"a": 1, "b": {"c": 2}})"},
    EvalCase{R"({"a": 1, "b": {"c": 2}})", "{}", R"("$$CURRENT.b.c")", "2"},
    EvalCase{R"({"a": 1})", "{}", R"("$$ROOT.")", "null"},
    EvalCase{R"({"a": 1})", "{}", R"("$$NOW")", nullptr},
    EvalCase{R"({"a": 1})", "{}", R"("$$REMOVE")", nullptr},
    EvalCase{R"({"a": 1})", "{}", R"("$$x")", nullptr},
    EvalCase{R"({"a": 1})", "{}", R"("$$x.y")", nullptr},
    EvalCase{R"({"a": 1})", "{}", R"("$$KEEP")", R"("$$KEEP")"},
    EvalCase{R"({"a": 1})", "{}", R"("$$PRUNE")", R"("$$PRUNE")"},
    EvalCase{R"({"a": 1})", "{}", R"("$$DESCEND")", R"("$$DESCEND")"},
    EvalCase{R"({"a": 1})", "{}", R"("$$KEEP.x")", "null"},
    EvalCase{R"({"a": 1})", R"({"ROOT": 5})", R"("$$ROOT")", "5"},
    EvalCase{R"({"a": 1})", R"({"x": [1, 2]})", R"("$$x.0")", "null"},
    EvalCase{R"({"a": 1})", R"({"x": {"arr": [1, 2]}})", R"("$$x.arr.0")", "1"},
    EvalCase{R"({"a": 1})", R"({"x": {"arr": [1, 2]}})", R"("$$x.nope")", "null"},
    EvalCase{R"({"a": 1})", "{}", R"("$$")", nullptr},
    EvalCase{R"({"a": 1})", R"({"": 7})", R"("$$")", "7"}));

// A leading % in a key comes out as $, as the {"%eq": ..., "x": ...} row shows. That row also
// shows that a second key makes an operator name an ordinary field. One element or field without a
// value leaves the whole composite without one.
INSTANTIATE_TEST_SUITE_P(Composites, EvalCases, ::testing::Values(
    EvalCase{R"({"a": 1})", "{}", R"({"%unknownOp": 1})", nullptr},
    EvalCase{R"({"a": 1})", "{}", R"({"%EQ": [1, 1]})", nullptr},
    EvalCase{R"({"a": 1})", "{}", R"({"%eq": [1, 2], "x": "$a"})", R"({"$eq": [1, 2], "x": 1})"},
    EvalCase{R"({"a": 1})", "{}", R"({"x": "$a", "y": ["$a", "b"]})", R"({"x": 1, "y": [1, "b"]})"},
    EvalCase{R"({"a": 1})", "{}", R"({})", R"({})"},
    EvalCase{R"({"a": 1})", "{}", R"(["$a", {"%nope": 1}])", nullptr},
    EvalCase{R"({"a": 1})", "{}", R"({"x": {"%nope": 1}, "y": 1})", nullptr},
    EvalCase{R"({"a": 1})", "{}", R"({"$numberDecimal": "1.50"})", R"({"$numberDecimal": "1.50"})"},
    EvalCase{R"({"a": 1})", "{}", R"({"$regularExpression": {"pattern": "x", "options": "i"}})",
             R"({"$regularExpression": {"pattern": "x", "options": "i"}})"}));

TEST(EvalArgs, ListsAndSingleOperands) {
  const Document root = J(R"({"a": 1, "b": [2, 3]})");
  const Document vars;
  const EvalContext ctx{root, vars};

  const auto list = eval_args(JV(R"(["$a", "$b", "x"])"), ctx);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  // The array read from b stays one argument; spreading it would have given four.
  EXPECT_TRUE(identical((*list)[1], JV("[2, 3]")));  // not flattened

  // An operand not written as an array becomes a list of one, even if it evaluates to an array:
  // the written form decides, not the result.
  const auto single = eval_args(JV(R"("$b")"), ctx);
  ASSERT_TRUE(single.has_value());
  ASSERT_EQ(single->size(), 1u);
  EXPECT_TRUE(identical((*single)[0], JV("[2, 3]")));

  // One argument without a value voids the entire list, so callers never see a shortened one.
  EXPECT_FALSE(eval_args(JV(R"(["$a", "$$NOW", "$b"])"), ctx).has_value());
}

// Calls is_truthy on values mostly built in C++, so the numeric types are exact: double, 32-bit
// and 64-bit zeros are separate cases.
TEST(IsTruthy, FollowsTheTable) {
  EXPECT_EQ(is_truthy(Value(0.0)), false);
  EXPECT_EQ(is_truthy(Value(-0.0)), false);
  EXPECT_EQ(is_truthy(JV(R"({"$numberDouble": "NaN"})")), true);
  EXPECT_EQ(is_truthy(Value(std::int32_t{0})), false);
  EXPECT_EQ(is_truthy(Value(std::int64_t{0})), false);
  EXPECT_EQ(is_truthy(Value(std::int64_t{-1})), true);
  EXPECT_EQ(is_truthy(Value(false)), false);
  EXPECT_EQ(is_truthy(Value(Null{})), false);
  // Whether a decimal zero is false is left to the host: no answer.
  EXPECT_EQ(is_truthy(JV(R"({"$numberDecimal": "0"})")), std::nullopt);
  EXPECT_EQ(is_truthy(Value("")), true);
  EXPECT_EQ(is_truthy(Value(Array{})), true);
  EXPECT_EQ(is_truthy(Value(Document{})), true);
  EXPECT_EQ(is_truthy(Value(Undefined{})), true);
}

}  // namespace
}  // namespace orvandel::core
