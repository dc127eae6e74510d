// The array operators through the whole update entry.
#include <gtest/gtest.h>

#include "core/update/push_sort.hpp"
#include "update_test_support.hpp"

namespace orvandel::core::test {
namespace {

// A missing or null field starts a new array; another type is refused. Modifiers count only when
// $each is present, so {$slice: 2} alone is pushed as a value. A negative $position counts back
// from the end of the old array: -1 on [0, 5] inserts 1 before the 5. Positions out of range are
// clamped to the ends. The smallest Int64 is included because its negation does not fit in Int64.
// In the mixed case [5, 1] becomes [5, 1, 3], sorts to [5, 3, 1] and is cut to [5, 3].
INSTANTIATE_TEST_SUITE_P(
    Push, UpdateCases,
    ::testing::Values(
        UpdateCase{"{}", "{$push: {a: 4}}", "{a: [4]}"},
        UpdateCase{"{a: null}", "{$push: {a: 4}}", "{a: [4]}"},
        UpdateCase{"{a: [1]}", "{$push: {a: 4}}", "{a: [1, 4]}"},
        UpdateCase{"{a: 5}", "{$push: {a: 4}}", "unsupported"},
        UpdateCase{"{a: [1]}", "{$push: {a: [2]}}", "{a: [1, [2]]}"},
        UpdateCase{"{a: 5}", "{$push: {a.b: 4}}", "unsupported"},
        UpdateCase{"{a: [0]}", "{$push: {a: {$each: [1, 2]}}}", "{a: [0, 1, 2]}"},
        UpdateCase{"{a: [0]}", "{$push: {a: {$each: [1, 2], $position: 0}}}", "{a: [1, 2, 0]}"},
        UpdateCase{"{a: [0]}", "{$push: {a: {$each: [1, 2], $position: -1}}}", "{a: [1, 2, 0]}"},
        UpdateCase{"{a: [0, 5]}", "{$push: {a: {$position: -1, $each: [1]}}}", "{a: [0, 1, 5]}"},
        UpdateCase{"{a: [0]}", "{$push: {a: {$each: [1, 2], $position: -9223372036854775808L}}}",
               "{a: [1, 2, 0]}"},
        UpdateCase{"{a: [0]}", "{$push: {a: {$each: [1, 2], $position: 7}}}", "{a: [0, 1, 2]}"},
        UpdateCase{"{a: [0]}", "{$push: {a: {$each: [1, 2], $position: 1.0}}}", "unsupported"},
        UpdateCase{"{a: [1, 2, 3]}", "{$push: {a: {$each: [], $slice: -2}}}", "{a: [2, 3]}"},
        UpdateCase{"{a: [1, 2, 3]}", "{$push: {a: {$each: [], $slice: 0}}}", "{a: []}"},
        UpdateCase{"{a: [1, 2, 3]}", "{$push: {a: {$each: [], $slice: 2}}}", "{a: [1, 2]}"},
        UpdateCase{"{a: [1, 2, 3]}", "{$push: {a: {$each: [], $slice: -5}}}", "{a: [1, 2, 3]}"},
        UpdateCase{"{a: [1, 2, 3]}",
               "{$push: {a: {$each: [], $slice: -9223372036854775808L}}}", "{a: [1, 2, 3]}"},
        UpdateCase{"{a: [1, 2, 3]}", "{$push: {a: {$each: [], $slice: 1.0}}}", "unsupported"},
        // Insertion, then sort, then slice, whatever the order written.
        UpdateCase{"{a: [5, 1]}", "{$push: {a: {$slice: 2, $sort: -1, $each: [3]}}}", "{a: [5, 3]}"},
        UpdateCase{"{a: []}", "{$push: {a: {$each: [3], $foo: 1}}}", "unsupported"},
        UpdateCase{"{a: []}", "{$push: {a: {$slice: 2}}}", "{a: [{$slice: 2}]}"},
        UpdateCase{"{a: []}", "{$push: {a: {$each: 5}}}", "unsupported"}));

// A direction must equal 1 or -1 but may be any of Int32, Int64 or Double, unlike $position and
// $slice, which refuse 1.0. The sort is stable in both directions: 2.0 stays ahead of 2L when
// descending, so descending is not the ascending result reversed. A missing key sorts before
// numbers, and later keys break ties: with {x: -1, k: -1} the two elements with x: 1 come out as
// k: 3, then k: 1. Values without a usable order, such as true against 1 or NaN, refuse the whole
// update.
INSTANTIATE_TEST_SUITE_P(
    PushSort, UpdateCases,
    ::testing::Values(
        UpdateCase{"{a: [3, 1, 2]}", "{$push: {a: {$each: [], $sort: 1}}}", "{a: [1, 2, 3]}"},
        UpdateCase{"{a: [3, 1, 2]}", "{$push: {a: {$each: [], $sort: -1}}}", "{a: [3, 2, 1]}"},
        UpdateCase{"{a: [3, 1, 2]}", "{$push: {a: {$each: [], $sort: -1.0}}}", "{a: [3, 2, 1]}"},
        UpdateCase{"{a: [3, 1, 2]}", "{$push: {a: {$each: [], $sort: 1L}}}", "{a: [1, 2, 3]}"},
        UpdateCase{"{a: [3, 1]}", "{$push: {a: {$each: [], $sort: 1.5}}}", "unsupported"},
        UpdateCase{"{a: [3, 1]}", "{$push: {a: {$each: [], $sort: 0}}}", "unsupported"},
        UpdateCase{"{a: [3, 1]}", "{$push: {a: {$each: [], $sort: nan}}}", "unsupported"},
        UpdateCase{"{a: [3, 1]}", "{$push: {a: {$each: [], $sort: 'x'}}}", "unsupported"},
        UpdateCase{"{a: [true, 1]}", "{$push: {a: {$each: [], $sort: 1}}}", "unsupported"},
        UpdateCase{"{a: [nan, 1]}", "{$push: {a: {$each: [], $sort: 1}}}", "unsupported"},
        // Numbers of different types that are equal keep their order.
        UpdateCase{"{a: [2, 1.0, 1L, 1]}", "{$push: {a: {$each: [], $sort: 1}}}",
               "{a: [1.0, 1L, 1, 2]}"},
        UpdateCase{"{a: [1, 2.0, 2L]}", "{$push: {a: {$each: [], $sort: -1}}}",
               "{a: [2.0, 2L, 1]}"},
        UpdateCase{"{a: [{x: 2}, {x: 1}, {y: 1}]}", "{$push: {a: {$each: [], $sort: {x: 1}}}}",
               "{a: [{y: 1}, {x: 1}, {x: 2}]}"},
        UpdateCase{"{a: [{x: 1, k: 1}, {x: 1, k: 2}]}", "{$push: {a: {$each: [], $sort: {x: -1}}}}",
               "{a: [{x: 1, k: 1}, {x: 1, k: 2}]}"},
        UpdateCase{"{a: [{x: 1, k: 1}, {x: 2, k: 2}, {x: 1, k: 3}]}",
               "{$push: {a: {$each: [], $sort: {x: -1, k: -1}}}}",
               "{a: [{x: 2, k: 2}, {x: 1, k: 3}, {x: 1, k: 1}]}"},
        UpdateCase{"{a: [{b: {c: 2}}, {b: {c: 1}}]}", "{$push: {a: {$each: [], $sort: {b.c: 1}}}}",
               "{a: [{b: {c: 1}}, {b: {c: 2}}]}"},
        // A non-document element sorts as itself.
        UpdateCase{"{a: [{x: 1}, 0]}", "{$push: {a: {$each: [], $sort: {x: 1}}}}",
               "{a: [0, {x: 1}]}"},
        UpdateCase{"{a: [{x: 2}, {x: 1}]}", "{$push: {a: {$each: [], $sort: {}}}}",
               "{a: [{x: 2}, {x: 1}]}"},
        UpdateCase{"{a: [{x: 2}, {x: 1}]}", "{$push: {a: {$each: [], $sort: {x: 2}}}}",
               "unsupported"},
        UpdateCase{"{a: [{x: true}, {x: 1}]}", "{$push: {a: {$each: [], $sort: {x: 1}}}}",
               "unsupported"}));

// Each candidate is checked against the array as it grows, so $each [2, 3, 3] on [1, 2] adds a
// single 3, while duplicates already stored stay. An empty $each still creates the missing array.
// Other names beside $each are ignored here, whereas $push refuses them. When an equal element
// exists, the stored form is kept, including its field order. Decimal128 against Int32 cannot be
// decided and is refused.
INSTANTIATE_TEST_SUITE_P(
    AddToSet, UpdateCases,
    ::testing::Values(
        UpdateCase{"{a: [1, 2]}", "{$addToSet: {a: 2}}", "{a: [1, 2]}"},
        UpdateCase{"{a: [1, 2]}", "{$addToSet: {a: {$each: [2, 3, 3]}}}", "{a: [1, 2, 3]}"},
        UpdateCase{"{a: [1, 1]}", "{$addToSet: {a: 1}}", "{a: [1, 1]}"},
        UpdateCase{"{}", "{$addToSet: {a: {$each: []}}}", "{a: []}"},
        UpdateCase{"{a: null}", "{$addToSet: {a: 1}}", "{a: [1]}"},
        // Value equality, under which true equals 1 and 1.0 equals 1.
        UpdateCase{"{a: [1]}", "{$addToSet: {a: true}}", "{a: [1]}"},
        UpdateCase{"{a: [1]}", "{$addToSet: {a: 1.0}}", "{a: [1]}"},
        UpdateCase{"{a: [{x: 1, y: 2}]}", "{$addToSet: {a: {y: 2, x: 1}}}", "{a: [{x: 1, y: 2}]}"},
        UpdateCase{"{a: 'x'}", "{$addToSet: {a: 1}}", "unsupported"},
        UpdateCase{"{a: []}", "{$addToSet: {a: {$each: 1}}}", "unsupported"},
        UpdateCase{"{a: [dec('1')]}", "{$addToSet: {a: 1}}", "unsupported"},
        UpdateCase{"{a: []}", "{$addToSet: {a: {$each: [1], x: 5}}}", "{a: [1]}"},
        UpdateCase{"{a: []}", "{$addToSet: {a: {x: 5}}}", "{a: [{x: 5}]}"}));

// 1 drops the last element and -1 the first, given as Int32 or Int64 but not as Double. The
// operand is judged only when there is an element to remove, so even 'x' passes on a missing
// field, a non-array or an empty array.
INSTANTIATE_TEST_SUITE_P(
    Pop, UpdateCases,
    ::testing::Values(
        UpdateCase{"{a: [1, 2, 3]}", "{$pop: {a: 1}}", "{a: [1, 2]}"},
        UpdateCase{"{a: [1, 2, 3]}", "{$pop: {a: -1}}", "{a: [2, 3]}"},
        UpdateCase{"{a: [1, 2, 3]}", "{$pop: {a: -1L}}", "{a: [2, 3]}"},
        UpdateCase{"{a: [1]}", "{$pop: {a: 2}}", "unsupported"},
        UpdateCase{"{a: [1]}", "{$pop: {a: 0}}", "unsupported"},
        UpdateCase{"{a: [1]}", "{$pop: {a: 1.0}}", "unsupported"},
        UpdateCase{"{}", "{$pop: {a: 'x'}}", "{}"},
        UpdateCase{"{a: 5}", "{$pop: {a: 'x'}}", "{a: 5}"},
        UpdateCase{"{a: []}", "{$pop: {a: 'x'}}", "{a: []}"},
        UpdateCase{"{a: 5}", "{$pop: {a.b: 1}}", "{a: 5}"}));

INSTANTIATE_TEST_SUITE_P(
    PullAll, UpdateCases,
    ::testing::Values(
        UpdateCase{"{a: [1, 2, 3, 1]}", "{$pullAll: {a: [1, 2]}}", "{a: [3]}"},
        UpdateCase{"{a: [1, 2]}", "{$pullAll: {a: []}}", "{a: [1, 2]}"},
        UpdateCase{"{a: [1, true, 1.0, 2]}", "{$pullAll: {a: [1]}}", "{a: [2]}"},
        UpdateCase{"{a: [1]}", "{$pullAll: {a: 1}}", "unsupported"},
        UpdateCase{"{}", "{$pullAll: {a: 1}}", "unsupported"},
        UpdateCase{"{a: 5}", "{$pullAll: {a: [1]}}", "unsupported"},
        UpdateCase{"{a: null}", "{$pullAll: {a: [1]}}", "unsupported"},
        UpdateCase{"{}", "{$pullAll: {a: [1]}}", "{}"},
        UpdateCase{"{a: 5}", "{$pullAll: {a.b: [1]}}", "{a: 5}"},
        UpdateCase{"{a: [dec('1')]}", "{$pullAll: {a: [1]}}", "unsupported"},
        // An equal value found first decides before an undecidable one.
        UpdateCase{"{a: [1]}", "{$pullAll: {a: [1, dec('1')]}}", "{a: []}"}));

// A missing field or a path blocked by a scalar is left as it is, but a field that exists and is
// not an array is refused, null included.
INSTANTIATE_TEST_SUITE_P(
    PullWithoutCondition, UpdateCases,
    ::testing::Values(
        UpdateCase{"{}", "{$pull: {a: 1}}", "{}"},
        UpdateCase{"{a: null}", "{$pull: {a: 1}}", "unsupported"},
        UpdateCase{"{a: 5}", "{$pull: {a: 1}}", "unsupported"},
        UpdateCase{"{a: []}", "{$pull: {a: 1}}", "{a: []}"},
        UpdateCase{"{a: 5}", "{$pull: {a.b: 1}}", "{a: 5}"}));

// The sort refuses without moving anything.
TEST(PushSortArray, RefusalLeavesTheListAlone) {
  // The 3 and 1 are comparable and out of order, while true cannot be ordered against them. A sort
  // that moved elements before noticing the true could leave [1, 3, true].
  Array list = val("[3, 1, true]").get<Array>();
  // The copy is taken before the call because push_sort_array works on the list in place.
  const Array before = list;
  EXPECT_EQ(push_sort_array(list, Value(1)), unsupported);
  EXPECT_TRUE(identical(Value(list), Value(before)));
}

// The three entries give their direction as Int32, Double and Int64, so all accepted number types
// are read in one spec.
TEST(PushSortSpec, ReadsDirections) {
  const auto spec = parse_push_sort_spec(doc("{a: 1, b.c: -1.0, d: -1L}"));
  ASSERT_TRUE(spec.has_value());
  // The size is asserted fatally since the lines below index into the spec.
  ASSERT_EQ(spec->size(), 3u);
  // A dotted path stays one string in the spec, and entries keep the order of the document, which
  // decides the priority of the sort keys.
  EXPECT_EQ((*spec)[1].path, "b.c");
  EXPECT_EQ((*spec)[1].direction, -1);
  // One bad direction rejects the whole spec, even though a: 1 on its own is valid.
  EXPECT_FALSE(parse_push_sort_spec(doc("{a: 1, b: true}")).has_value());
  EXPECT_FALSE(parse_push_sort_spec(doc("{a: 0.5}")).has_value());
}

}  // namespace
}  // namespace orvandel::core::test
