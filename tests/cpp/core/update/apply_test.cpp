// The update entry: kinds of update document, the `_id` rule, replacement.
#include <gtest/gtest.h>

#include "update_test_support.hpp"

namespace orvandel::core::test {
namespace {

// GoogleTest pairs this body with each instantiation of UpdateCases linked into the same binary,
// so the operator tables of array_ops_test.cpp run through it too. Both sides are compared as
// text, which lets one expect string hold either a document or the word for a refusal.
TEST_P(UpdateCases, GiveTheExpectedOutcome) {
  const UpdateCase& c = GetParam();
  EXPECT_EQ(outcome_text(run_update(c.document, c.update, "{}", c.inserting)),
            expected_text(c.expect));
}

// An empty update leaves the document alone, and one without operators replaces it. A replacement
// lacking `_id` gets the stored one appended, so {b: 2, c: 3} over `_id` 7 ends in `_id: 7`, while
// one that brings its own keeps its position. The empty name counts as a plain field, so it cannot
// stand beside an operator.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UpdateCases,
    ::testing::Values(
        UpdateCase{"{_id: 1, a: 1}", "{}", "{_id: 1, a: 1}"},
        UpdateCase{"{_id: 7, a: 1}", "{b: 2, c: 3}", "{b: 2, c: 3, _id: 7}"},
        UpdateCase{"{_id: 7, a: 1}", "{b: 2, _id: 7, c: 3}", "{b: 2, _id: 7, c: 3}"},
        UpdateCase{"{a: 1}", "{b: 2}", "{b: 2}"},
        UpdateCase{"{a: 1}", "{'': 2}", "{'': 2}"},
        UpdateCase{"{a: 1}", "{$set: {a: 1}, b: 2}", "unsupported"},
        UpdateCase{"{a: 1}", "{b: 2, $set: {a: 1}}", "unsupported"},
        UpdateCase{"{a: 1}", "{$set: {a: 2}, '': 2}", "unsupported"}));

// A write to `_id` passes only if the new value counts as the same. Field order inside an embedded
// `_id` and the sign of zero do not matter, and the new form is stored; number type, Decimal128
// digits and NaN do. Operators other than the set kinds are refused even when they would change
// nothing, as with $inc by 0, and so is a path below `_id`. Where an update is both malformed and
// touches `_id`, "immutable" wins over "unsupported".
INSTANTIATE_TEST_SUITE_P(
    IdRule, UpdateCases,
    ::testing::Values(
        // Three different `_id` values: Int32 7, Int64 7, Double 7.0.
        UpdateCase{"{_id: 7L}", "{_id: 7, a: 1}", "immutable"},
        UpdateCase{"{_id: 7L}", "{$set: {_id: 7.0}}", "immutable"},
        UpdateCase{"{_id: 1, a: 0}", "{$set: {_id: 1, a: 1}}", "{_id: 1, a: 1}"},
        UpdateCase{"{_id: {x: 1, y: 2}}", "{$set: {_id: {y: 2, x: 1}}}", "{_id: {y: 2, x: 1}}"},
        UpdateCase{"{_id: {x: 1}}", "{$set: {_id.x: 1}}", "immutable"},
        UpdateCase{"{_id: 1}", "{$inc: {_id: 0}}", "immutable"},
        UpdateCase{"{_id: 1}", "{$unset: {_id: 1}}", "immutable"},
        UpdateCase{"{_id: 1}", "{$push: {_id.a: 1}}", "immutable"},
        UpdateCase{"{_id: 1}", "{$currentDate: {_id: true}}", "immutable"},
        UpdateCase{"{_id: 1}", "{$unset: {_idx: 1}}", "{_id: 1}"},
        UpdateCase{"{_id: 1, a: 1}", "{$rename: {a: '_id'}}", "immutable"},
        UpdateCase{"{_id: 1, a: 1}", "{$rename: {a: '_id.x'}}", "immutable"},
        UpdateCase{"{_id: 1}", "{$rename: {_id: 'b'}}", "immutable"},
        UpdateCase{"{_id: 1, a: 1}", "{$rename: {a: 5}}", "unsupported"},
        UpdateCase{"{_id: 1}", "{$setOnInsert: {_id: 2}}", "immutable"},
        UpdateCase{"{_id: 1}", "{$setOnInsert: {_id: 1}}", "{_id: 1}"},
        UpdateCase{"{a: 1}", "{$setOnInsert: {_id: 5}}", "{a: 1, _id: 5}", true},
        UpdateCase{"{a: 1}", "{_id: 5}", "{_id: 5}"},
        // The guard runs before anything is applied.
        UpdateCase{"{_id: 1}", "{$foo: {a: 1}, $unset: {_id: 1}}", "immutable"},
        UpdateCase{"{_id: 1}", "{$set: 5, $unset: {_id: 1}}", "immutable"},
        UpdateCase{"{_id: 1}", "{a: 1, $unset: {_id: 1}}", "immutable"},
        UpdateCase{"{_id: nan}", "{_id: nan}", "immutable"},
        UpdateCase{"{_id: nan}", "{$set: {_id: nan}}", "immutable"},
        UpdateCase{"{_id: 0.0}", "{$set: {_id: -0.0}}", "{_id: -0.0}"},
        UpdateCase{"{_id: dec('1.0')}", "{$set: {_id: dec('1.00')}}", "immutable"},
        // A positional path below `_id` is refused by the guard as well.
        UpdateCase{"{_id: [1], a: 1}", "{$set: {_id.$[]: 2}}", "immutable"},
        UpdateCase{"{_id: 1}", "{$set: {'$[]': 2}}", "{_id: 1}"}));

// Operators take effect in the order written and each sees what the earlier ones left. In the last
// case b becomes 1, is renamed to c, and $inc then finds c at 1 and makes it 2.
INSTANTIATE_TEST_SUITE_P(
    Order, UpdateCases,
    ::testing::Values(
        UpdateCase{"{a: 1}", "{$setOnInsert: {b: 1}, $set: {b: 2}}", "{a: 1, b: 2}", true},
        UpdateCase{"{a: 1}", "{$set: {b: 2}, $setOnInsert: {b: 1}}", "{a: 1, b: 1}", true},
        UpdateCase{"{a: 1}", "{$set: {b: 2}, $setOnInsert: {b: 1}}", "{a: 1, b: 2}", false},
        UpdateCase{"{a: 1}", "{$set: {b: 1}, $rename: {b: 'c'}, $inc: {c: 1}}", "{a: 1, c: 2}"}));

// A failed update leaves its inputs as they were, and one call does not
// influence the next.
TEST(DocumentUpdateFnTest, InputsStayUnchanged) {
  // The $set could succeed but the $inc meets the string 'x', so the failure comes after a change
  // was already possible. A leaked partial result would show as a: 9.
  const Document update = doc("{$set: {a: 9}, $inc: {s: 1}}");
  const Document filter;
  const DocumentUpdateFn fn(update, filter);
  const Document stored = doc("{_id: 1, a: 1, s: 'x'}");
  EXPECT_TRUE(std::holds_alternative<Unsupported>(fn(stored, false).error()));
  EXPECT_EQ(debug_text(stored), debug_text(doc("{_id: 1, a: 1, s: 'x'}")));
  EXPECT_EQ(debug_text(update), debug_text(doc("{$set: {a: 9}, $inc: {s: 1}}")));
  const Document other = doc("{_id: 2, a: 1, s: 1}");
  EXPECT_EQ(outcome_text(fn(other, false)), expected_text("{_id: 2, a: 9, s: 2}"));
  // The second call on the same input must again give s: 2; a state kept between calls could give
  // 3.
  EXPECT_EQ(outcome_text(fn(other, false)), expected_text("{_id: 2, a: 9, s: 2}"));
}

TEST(ApplyUpdateTest, ResultMustKeepTheId) {
  // Past the guard (which apply_update does not run), a changed `_id` is
  // still never produced.
  EXPECT_FALSE(apply_update(doc("{_id: 1}"), doc("{$set: {_id: 2}}"), false, {}).has_value());
  EXPECT_FALSE(apply_update(doc("{_id: 1}"), doc("{$unset: {_id: 1}}"), false, {}).has_value());
  EXPECT_FALSE(apply_update(doc("{_id: 1}"), doc("{_id: 2}"), false, {}).has_value());
  // Writing the same `_id` succeeds, which shows that the refusals above come from the changed
  // value and not from naming `_id`.
  EXPECT_TRUE(apply_update(doc("{_id: 1}"), doc("{$set: {_id: 1}}"), false, {}).has_value());
}

TEST(ApplyUpdateTest, Classification) {
  EXPECT_EQ(classify_update(doc("{}")), UpdateKind::Empty);
  // An empty operand does not make the update Empty; the kind follows from the top-level names.
  EXPECT_EQ(classify_update(doc("{$set: {}}")), UpdateKind::Operators);
  EXPECT_EQ(classify_update(doc("{a: 1, '': 2}")), UpdateKind::Replacement);
  EXPECT_EQ(classify_update(doc("{$set: {}, a: 1}")), UpdateKind::Mixed);
  EXPECT_EQ(classify_update(doc("{$set: {}, '': 1}")), UpdateKind::Mixed);
}

}  // namespace
}  // namespace orvandel::core::test
