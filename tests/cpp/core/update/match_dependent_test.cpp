// The parts of the update engine that ask the query matcher: the element
// the positional "$" stands for, and the conditions of "$pull".
#include <gtest/gtest.h>

#include "update_test_support.hpp"

namespace orvandel::core::test {
namespace {

// Checks first what positional_matches records for a filter, then what whole updates make of a
// filter. The record maps the name of a top-level array to the zero-based index of its first
// matching element, held as an Int64. The update suite passes the filter to run_update along with
// the document and update, so "$" can be resolved from such a match, while the $pull rows leave
// the filter empty and carry their condition in the operand.
struct MatchCase {
  const char* document;
  const char* filter;
  const char* expect;  // the PositionalMatches
};

// GoogleTest prints the parameter of a failing case through this operator.
std::ostream& operator<<(std::ostream& os, const MatchCase& c) {
  return os << c.filter << " on " << c.document;
}

class PositionalMatchesTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PositionalMatchesTest, RecordTheFirstMatchingElement) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(debug_text(positional_matches(doc(c.document), doc(c.filter))),
            debug_text(doc(c.expect)));
}

// All conditions on an array must hold for the same element: arr.x: 2 with arr.y: 3 finds index 1
// in the third row and nothing in the fourth, where different elements satisfy them. The segment _
// stands for the element itself. A numeric segment, $elemMatch, a condition inside $or and an
// array below the top level record nothing.
INSTANTIATE_TEST_SUITE_P(
    Filters, PositionalMatchesTest,
    ::testing::Values(
        MatchCase{"{arr: [{x: 1}, {x: 2}]}", "{arr.x: 2}", "{arr: 1L}"},
        MatchCase{"{arr: [{x: 1}, {x: 2}]}", "{arr: {$elemMatch: {x: 2}}}", "{}"},
        MatchCase{"{arr: [{x: 2, y: 1}, {x: 2, y: 3}]}", "{arr.x: 2, arr.y: 3}", "{arr: 1L}"},
        MatchCase{"{arr: [{x: 2, y: 1}, {x: 1, y: 3}]}", "{arr.x: 2, arr.y: 3}", "{}"},
        MatchCase{"{arr: [5, 6]}", "{arr._: 6}", "{arr: 1L}"},
        MatchCase{"{arr: [5, 6]}", "{arr.0: 6}", "{}"},
        MatchCase{"{arr: [{x: 1}, {x: 5}]}", "{arr.x: {$gt: 3}}", "{arr: 1L}"},
        MatchCase{"{arr: [{x: 1}]}", "{arr: 5, $or: [{arr.x: 1}]}", "{}"},
        MatchCase{"{a: {arr: [{x: 1}]}}", "{a.arr.x: 1}", "{}"},
        MatchCase{"{a: 1, b: [{c: 1}]}", "{a.x: 1, b.c: 1}", "{b: 0L}"},
        // An element whose test is unsupported is passed over.
        MatchCase{"{arr: [{x: 1}, {x: 2}]}", "{arr.x: {$foo: 1}}", "{}"}));

struct UpdateCase {
  const char* document;
  const char* filter;
  const char* update;
  const char* expect;
};

std::ostream& operator<<(std::ostream& os, const UpdateCase& c) {
  return os << c.update << " where " << c.filter << " on " << c.document;
}

class MatcherUpdates : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(MatcherUpdates, GiveTheExpectedDocument) {
  const UpdateCase& c = GetParam();
  // run_update takes the update before the filter, the reverse of the row's order. Both are plain
  // strings, so swapping them would still compile.
  EXPECT_EQ(outcome_text(run_update(c.document, c.update, c.filter)), expected_text(c.expect));
}

// $pop with -1 drops the first element, but the recorded index stays 1. Of three elements [{x: 2},
// {x: 3}] remain, so y lands on {x: 3} and not on the element that matched; of two elements only
// one remains and index 1 is refused. $[] reaches every element and needs no match.
INSTANTIATE_TEST_SUITE_P(
    Positional, MatcherUpdates,
    ::testing::Values(
        UpdateCase{"{arr: [{x: 1}, {x: 2}]}", "{arr.x: 2}", "{$set: {arr.$.x: 5}}",
                   "{arr: [{x: 1}, {x: 5}]}"},
        UpdateCase{"{arr: [1, 2, 3]}", "{arr._: 2}", "{$inc: {arr.$: 10}}", "{arr: [1, 12, 3]}"},
        UpdateCase{"{arr: [{x: 1}, {x: 2}]}", "{arr: {$elemMatch: {x: 2}}}",
                   "{$set: {arr.$.x: 5}}", "unsupported"},
        // The match is taken from the document before the update.
        UpdateCase{"{arr: [{x: 1}, {x: 2}]}", "{arr.x: 2}",
                   "{$pop: {arr: -1}, $set: {arr.$.y: 1}}", "unsupported"},
        UpdateCase{"{arr: [{x: 1}, {x: 2}, {x: 3}]}", "{arr.x: 2}",
                   "{$pop: {arr: -1}, $set: {arr.$.y: 1}}", "{arr: [{x: 2}, {x: 3, y: 1}]}"},
        UpdateCase{"{arr: [{x: 1}, {x: 2}]}", "{arr.x: 2}", "{$set: {arr.$[].y: 0}}",
                   "{arr: [{x: 1, y: 0}, {x: 2, y: 0}]}"},
        UpdateCase{"{arr: [{x: 1}]}", "{}", "{$set: {arr.$[i].y: 0}}", "unsupported"}));

// A document operand is a condition, not a literal: {x: 1} also removes {x: 1, y: 2}, and {}
// removes any document but leaves the scalar 2. Other operands remove equal elements, so 2 removes
// 2.0. In the last row each b is filtered on its own, and one that loses its only element stays as
// an empty array.
INSTANTIATE_TEST_SUITE_P(
    Pull, MatcherUpdates,
    ::testing::Values(
        UpdateCase{"{a: [5, 6, 7]}", "{}", "{$pull: {a: {$gte: 6}}}", "{a: [5]}"},
        UpdateCase{"{a: [{x: 1, y: 2}, {x: 2}, 1]}", "{}", "{$pull: {a: {x: 1}}}",
                   "{a: [{x: 2}, 1]}"},
        UpdateCase{"{a: [{b: 1}, 2]}", "{}", "{$pull: {a: {}}}", "{a: [2]}"},
        UpdateCase{"{a: [1, 2, 1]}", "{}", "{$pull: {a: 1}}", "{a: [2]}"},
        UpdateCase{"{a: [1, 2.0, 'x']}", "{}", "{$pull: {a: 2}}", "{a: [1, 'x']}"},
        UpdateCase{"{a: [[1, 2], 3]}", "{}", "{$pull: {a: [1, 2]}}", "{a: [3]}"},
        UpdateCase{"{a: [{x: 1}, {x: 5}]}", "{}", "{$pull: {a: {x: {$gt: 2}}}}",
                   "{a: [{x: 1}]}"},
        UpdateCase{"{a: [1]}", "{}", "{$pull: {a: {$foo: 1}}}", "unsupported"},
        UpdateCase{"{a: [{x: 1}]}", "{}", "{$pull: {a: {x: {$foo: 1}}}}", "unsupported"},
        UpdateCase{"{a: [{x: 1}, {x: 2}]}", "{}", "{$pull: {a.$[].x: 1}}",
                   "unsupported"},
        UpdateCase{"{a: [{b: [1, 2]}, {b: [2]}]}", "{}", "{$pull: {a.$[].b: 2}}",
                   "{a: [{b: [1]}, {b: []}]}"}));

}  // namespace
}  // namespace orvandel::core::test
