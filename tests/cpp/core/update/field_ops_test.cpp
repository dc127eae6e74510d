// The field operators through the whole update entry: one row per case,
// the document, the update, and the document expected (or "unsupported").
#include <gtest/gtest.h>

#include "core/update/operators.hpp"
#include "update_test_support.hpp"

namespace orvandel::core::test {
namespace {

// Tables of document, update and expected outcome cover most of the field operators; the
// parameterized suite UpdateCases and run_update come from the support header. The separate tests
// after the tables build paths too long to spell out, switch the insert flag, or call
// inc_mul_value directly to see the exact type of a result. Where operators or entries follow one
// another in one update, the rows expect them to run in the order written, each on the result of
// the one before.
INSTANTIATE_TEST_SUITE_P(
    Frame, UpdateCases,
    ::testing::Values(
        UpdateCase{"{a: 1}", "{$set: {}}", "{a: 1}"},
        UpdateCase{"{a: 1}", "{$set: 5}", "unsupported"},
        UpdateCase{"{a: 1}", "{$foo: {a: 1}}", "unsupported"},
        UpdateCase{"{a: 1}", "{$SET: {a: 2}}", "unsupported"},
        // "$currentDate" is folded into "$set" before the engine runs.
        UpdateCase{"{a: 1}", "{$currentDate: {a: true}}", "unsupported"},
        // Later entries and operators see the earlier ones; the later wins.
        UpdateCase{"{a: 0}", "{$set: {a: 1}, $inc: {a: 1}}", "{a: 2}"},
        UpdateCase{"{a: 0, b: 1}", "{$unset: {a: 1}, $set: {a: 2}}", "{b: 1, a: 2}"},
        UpdateCase{"{}", "{$set: {a: 1, a.b: 2}}", "unsupported"},
        UpdateCase{"{}", "{$set: {x: 1}, $set2: {}}", "unsupported"},
        // Conflicting paths are not detected: each step sees the ones before.
        UpdateCase{"{a: [0]}", "{$push: {a: 1}, $pop: {a: 1}}", "{a: [0]}"},
        UpdateCase{"{a: 1}", "{$rename: {a: 'b'}, $set: {a: 5}}", "{b: 1, a: 5}"},
        UpdateCase{"{a: {b: 1}}", "{$set: {a.b: 2, a: 3}}", "{a: 3}"},
        UpdateCase{"{a: [{x: 1}, {x: 2}]}", "{$set: {a.$[].x: 0}, $inc: {a.1.x: 5}}",
                   "{a: [{x: 0}, {x: 5}]}"},
        UpdateCase{"{a: [{x: 1}]}", "{$unset: {a.0: 1}, $set: {a.$[].y: 1}}", "{a: [null]}"}));

// Missing parents are created as documents, while a numeric segment past the end of an array pads
// it with null: a.3 on [0] fills positions 1 and 2 and writes at 3. Padding happens only for the
// last segment, so a.5.x on [1] is refused. The index 100001 is one past the accepted limit, and
// the twenty-digit one does not even fit in 64 bits. The $setOnInsert row changes nothing because
// these rows do not run as inserts.
INSTANTIATE_TEST_SUITE_P(
    Set, UpdateCases,
    ::testing::Values(
        UpdateCase{"{}", "{$set: {a.b.c: 1}}", "{a: {b: {c: 1}}}"},
        UpdateCase{"{x: 1, y: 2}", "{$set: {x: 5, z: 3}}", "{x: 5, y: 2, z: 3}"},
        UpdateCase{"{a: [0]}", "{$set: {a.3: 1}}", "{a: [0, null, null, 1]}"},
        UpdateCase{"{a: []}", "{$set: {a.100001: 1}}", "unsupported"},
        UpdateCase{"{a: []}", "{$set: {a.99999999999999999999: 1}}", "unsupported"},
        UpdateCase{"{}", "{$set: {a: {$x: [1, {b: 2}]}}}", "{a: {$x: [1, {b: 2}]}}"},
        UpdateCase{"{}", "{$set: {a.$x: 1}}", "{a: {$x: 1}}"},
        // A write whose way is blocked is not a change that happened.
        UpdateCase{"{a: 5}", "{$set: {a.b: 1}}", "unsupported"},
        UpdateCase{"{a: [1, 2]}", "{$set: {a.x: 1}}", "unsupported"},
        UpdateCase{"{a: [1]}", "{$set: {a.5.x: 1}}", "unsupported"},
        UpdateCase{"{a: [1, {}]}", "{$set: {a.1.x: 1}}", "{a: [1, {x: 1}]}"},
        UpdateCase{"{}", "{$setOnInsert: {a: 1}}", "{}"}));

// Removing an array element leaves null in its place, so later elements keep their index: a.1 on
// [1, 2, 3] gives [1, null, 3]. A path that leads nowhere is no error, unlike in $set. A name does
// not fan out over array elements either, so a.b leaves [{b: 1}] as it was. The operand's value
// plays no part: 1, '' and {} all serve.
INSTANTIATE_TEST_SUITE_P(
    Unset, UpdateCases,
    ::testing::Values(
        UpdateCase{"{a: 1, b: 2, c: 3}", "{$unset: {b: 1}}", "{a: 1, c: 3}"},
        UpdateCase{"{a: [1, 2, 3]}", "{$unset: {a.1: ''}}", "{a: [1, null, 3]}"},
        UpdateCase{"{a: 1}", "{$unset: {x: 1, a.b: 1, a.0: {}}}", "{a: 1}"},
        UpdateCase{"{a: [{b: 1}]}", "{$unset: {a.b: 1}}", "{a: [{b: 1}]}"}));

// An Int32 result that overflows widens to Int64, as in 65536 * 65536 = 4294967296L, but an Int64
// overflow is refused since no wider integer exists. Doubles may overflow to inf, and
// 9007199254740993L (2^53 + 1) rounds to 9007199254740992.0 once a Double joins in. On a missing
// field $inc stores the operand and $mul stores zero in the operand's type, with -2.0 giving -0.0.
// A stored bool counts as 0 or 1, but a bool operand is refused.
INSTANTIATE_TEST_SUITE_P(
    IncMul, UpdateCases,
    ::testing::Values(
        UpdateCase{"{}", "{$inc: {a: 1}}", "{a: 1}"},
        UpdateCase{"{a: 2147483647}", "{$inc: {a: 1}}", "{a: 2147483648L}"},
        UpdateCase{"{a: 1}", "{$inc: {a: -2}}", "{a: -1}"},
        UpdateCase{"{a: 1L}", "{$inc: {a: 1}}", "{a: 2L}"},
        UpdateCase{"{a: 1}", "{$inc: {a: 1L}}", "{a: 2L}"},
        UpdateCase{"{a: 9223372036854775807L}", "{$inc: {a: 1}}", "unsupported"},
        UpdateCase{"{a: -9223372036854775807L}", "{$inc: {a: -2}}", "unsupported"},
        UpdateCase{"{a: true}", "{$inc: {a: 1}}", "{a: 2}"},
        UpdateCase{"{a: false}", "{$inc: {a: 1L}}", "{a: 1L}"},
        UpdateCase{"{a: true}", "{$inc: {a: 0.5}}", "{a: 1.5}"},
        UpdateCase{"{a: null}", "{$inc: {a: 1}}", "unsupported"},
        UpdateCase{"{a: 1}", "{$inc: {a: true}}", "unsupported"},
        UpdateCase{"{a: 1}", "{$inc: {a: dec('1')}}", "unsupported"},
        UpdateCase{"{a: dec('1')}", "{$inc: {a: 1}}", "unsupported"},
        UpdateCase{"{a: 'x'}", "{$inc: {a: 1}}", "unsupported"},
        UpdateCase{"{a: 1}", "{$inc: {a: 'x'}}", "unsupported"},
        UpdateCase{"{a: 1}", "{$inc: {a: 1.5}}", "{a: 2.5}"},
        UpdateCase{"{a: 1.5}", "{$inc: {a: 1}}", "{a: 2.5}"},
        UpdateCase{"{a: 9007199254740993L}", "{$inc: {a: 0.0}}", "{a: 9007199254740992.0}"},
        UpdateCase{"{a: 1e308}", "{$mul: {a: 10}}", "{a: inf}"},
        UpdateCase{"{}", "{$mul: {a: 2}}", "{a: 0}"},
        UpdateCase{"{}", "{$mul: {a: 2L}}", "{a: 0L}"},
        UpdateCase{"{}", "{$mul: {a: -2.0}}", "{a: -0.0}"},
        UpdateCase{"{a: 65536}", "{$mul: {a: 65536}}", "{a: 4294967296L}"},
        UpdateCase{"{a: 4294967296L}", "{$mul: {a: 4294967296L}}", "unsupported"},
        UpdateCase{"{a: 3}", "{$mul: {a: 0.5}}", "{a: 1.5}"},
        // The field cannot be written under a scalar.
        UpdateCase{"{a: 5}", "{$inc: {a.b: 1}}", "unsupported"}));

// Values of different types are ordered too: a string ranks above a number, so $max keeps 'x'
// against 5 and $min replaces it. On a tie the stored value stays with its type, as 5.0 does
// against 5L. A missing field takes the operand, while a stored null is compared like any other
// value.
INSTANTIATE_TEST_SUITE_P(
    MinMax, UpdateCases,
    ::testing::Values(
        UpdateCase{"{a: 'x'}", "{$max: {a: 5}}", "{a: 'x'}"},
        UpdateCase{"{a: 'x'}", "{$min: {a: 5}}", "{a: 5}"},
        UpdateCase{"{}", "{$min: {a: 5}}", "{a: 5}"},
        UpdateCase{"{a: 5.0}", "{$max: {a: 5L}}", "{a: 5.0}"},
        UpdateCase{"{a: 3}", "{$max: {a: 4}}", "{a: 4}"},
        UpdateCase{"{a: 3}", "{$min: {a: 4}}", "{a: 3}"},
        UpdateCase{"{a: null}", "{$min: {a: null}}", "{a: null}"},
        UpdateCase{"{a: null}", "{$max: {a: undefined}}", "{a: null}"},
        UpdateCase{"{a: minkey}", "{$max: {a: null}}", "{a: null}"},
        UpdateCase{"{a: 5}", "{$max: {a.b: 1}}", "unsupported"}));

// A renamed field does not keep its position: {a: 1, c: 2} becomes {c: 2, b: 1}. Several rows
// refuse an update on an empty document, which shows that the two paths are checked before the
// source is looked up; neither may be a prefix of the other. A numeric segment works as a document
// key but not as an array index, and a parent emptied by the move stays behind as {}.
INSTANTIATE_TEST_SUITE_P(
    Rename, UpdateCases,
    ::testing::Values(
        UpdateCase{"{a: 1, c: 2}", "{$rename: {a: 'b'}}", "{c: 2, b: 1}"},
        UpdateCase{"{a: 1, b: 0}", "{$rename: {a: 'b'}}", "{b: 1}"},
        UpdateCase{"{a: {x: 1}}", "{$rename: {a.x: 'a.y'}}", "{a: {y: 1}}"},
        UpdateCase{"{c: 2}", "{$rename: {x: 'y'}}", "{c: 2}"},
        UpdateCase{"{}", "{$rename: {a: 'a.b'}}", "unsupported"},
        UpdateCase{"{}", "{$rename: {a.b: 'a'}}", "unsupported"},
        UpdateCase{"{}", "{$rename: {a: 'a'}}", "unsupported"},
        UpdateCase{"{}", "{$rename: {a: ''}}", "unsupported"},
        UpdateCase{"{}", "{$rename: {a.$: 'b'}}", "unsupported"},
        UpdateCase{"{}", "{$rename: {a: 'b.$[]'}}", "unsupported"},
        UpdateCase{"{}", "{$rename: {a: 5}}", "unsupported"},
        UpdateCase{"{a: [1]}", "{$rename: {a.0: 'b'}}", "unsupported"},
        UpdateCase{"{a: {0: 1}}", "{$rename: {a.0: 'b'}}", "{a: {}, b: 1}"},
        UpdateCase{"{a: 1, b: [1]}", "{$rename: {a: 'b.0'}}", "unsupported"},
        // The target cannot be written: the value must not be lost.
        UpdateCase{"{a: 1, b: 5}", "{$rename: {a: 'b.c'}}", "unsupported"},
        UpdateCase{"{a: 1, b: [5]}", "{$rename: {a: 'b.c'}}", "unsupported"}));

// The operations run in the order written: 4 or 1 is 5, then 5 xor 3 is 6, whereas xor first would
// end at 7. A missing or null field counts as 0. Results that fit are expected as Int32 even from
// Int64 inputs, so 4L or 1L gives 5. An Int32 is sign-extended before it meets an Int64, which is
// why -1 and 4294967295L gives 4294967295L and not -1.
INSTANTIATE_TEST_SUITE_P(
    Bit, UpdateCases,
    ::testing::Values(
        UpdateCase{"{}", "{$bit: {a: {and: 5}}}", "{a: 0}"},
        UpdateCase{"{a: 4L}", "{$bit: {a: {or: 1L}}}", "{a: 5}"},
        UpdateCase{"{a: 4}", "{$bit: {a: {or: 1, xor: 3}}}", "{a: 6}"},
        UpdateCase{"{a: null}", "{$bit: {a: {or: 1}}}", "{a: 1}"},
        UpdateCase{"{a: 1}", "{$bit: {a: {or: 4294967296L}}}", "{a: 4294967297L}"},
        UpdateCase{"{a: -1}", "{$bit: {a: {and: 4294967295L}}}", "{a: 4294967295L}"},
        UpdateCase{"{a: 1}", "{$bit: {a: {and: 1.0}}}", "unsupported"},
        UpdateCase{"{a: 1}", "{$bit: {a: {}}}", "unsupported"},
        UpdateCase{"{a: 1}", "{$bit: {a: 1}}", "unsupported"},
        UpdateCase{"{a: 1}", "{$bit: {a: {nand: 1}}}", "unsupported"},
        UpdateCase{"{a: 'x'}", "{$bit: {a: {and: 1}}}", "unsupported"},
        UpdateCase{"{a: 1.0}", "{$bit: {a: {and: 1}}}", "unsupported"},
        // The operand is checked even when no path results.
        UpdateCase{"{}", "{$bit: {a.$[]: {nand: 1}}}", "unsupported"}));

// Index 100000 is the largest accepted; the Set table refuses 100001 on the same empty array.
TEST(FieldOperatorsSet, IndexAtTheLimitExtendsTheArray) {
  const auto r = run_update("{a: []}", "{$set: {a.100000: 1}}");
  ASSERT_TRUE(r.has_value());
  const Array& a = r->get("a")->get<Array>();
  // This has to stop the test when it fails, because the lines below index up to 100000 without a
  // check of their own.
  ASSERT_EQ(a.size(), 100001u);
  EXPECT_TRUE(a[99999].is_null());
  EXPECT_EQ(a[100000], Value(1));
}

// The last argument of run_update is the insert flag and the only difference between the two
// calls. With it set, b comes before c because $setOnInsert is written first.
TEST(FieldOperatorsSet, SetOnInsertRunsOnlyWhenInserting) {
  EXPECT_EQ(outcome_text(run_update("{a: 1}", "{$setOnInsert: {b: 2}, $set: {c: 3}}", "{}", true)),
            expected_text("{a: 1, b: 2, c: 3}"));
  EXPECT_EQ(outcome_text(run_update("{a: 1}", "{$setOnInsert: {b: 2}, $set: {c: 3}}", "{}", false)),
            expected_text("{a: 1, c: 3}"));
}

// Paths longer than any document may nest are refused, also for removals.
TEST(FieldOperatorsPaths, TooManySegmentsAreUnsupported) {
  // One segment plus kMaxNestingDepth - 1 repeats makes exactly kMaxNestingDepth segments; the
  // path in over has one more.
  std::string at_limit = "a";
  for (int i = 1; i < kMaxNestingDepth; ++i) at_limit += ".a";
  const std::string over = at_limit + ".a";
  // $unset would have nothing to remove from an empty document, so its refusal can only come from
  // the length of the path.
  for (const char* op : {"$set", "$unset", "$inc"}) {
    Document update;
    Document operand;
    operand.append(over, Value(1));
    update.append(op, operand);
    EXPECT_FALSE(DocumentUpdateFn(update, Document{})(Document{}, false).has_value()) << op;
  }
  Document update;
  Document operand;
  operand.append(at_limit, Value(1));
  update.append("$set", operand);
  const auto r = DocumentUpdateFn(update, Document{})(Document{}, false);
  ASSERT_TRUE(r.has_value());
  // A flat {a: 1} counts as depth 1, and each further segment adds one nested document, so a path
  // at the limit gives a document at the limit.
  EXPECT_EQ(nesting_depth(*r), kMaxNestingDepth);
}

// A value set below a long path must not make the document deeper than the
// decoder accepts.
TEST(FieldOperatorsPaths, ResultDeeperThanTheBoundIsUnsupported) {
  // The path has kMaxNestingDepth - 1 segments. Setting {x: 1} there adds one level and lands
  // exactly on the bound; {x: {y: 1}} adds two and passes it, though the path itself is short
  // enough.
  std::string path = "a";
  for (int i = 1; i < kMaxNestingDepth - 1; ++i) path += ".a";
  Document update;
  Document operand;
  operand.append(path, Value(Document{{"x", Value(1)}}));
  update.append("$set", operand);
  EXPECT_TRUE(DocumentUpdateFn(update, Document{})(Document{}, false).has_value());
  // Both documents are emptied first because append adds a field without replacing one of the same
  // name, and the earlier $set would otherwise remain in the update.
  update = Document{};
  operand = Document{};
  operand.append(path, Value(Document{{"x", Value(Document{{"y", Value(1)}})}}));
  update.append("$set", operand);
  EXPECT_FALSE(DocumentUpdateFn(update, Document{})(Document{}, false).has_value());
}

// Each row gives the stored value, the operand, whether to multiply rather than add, and the
// result, with nullopt for a refusal. Int32's minimum plus -1 is -2147483649 and times -1 is
// 2147483648, both only possible as Int64; Int64's minimum times -1 fits no integer type.
TEST(IncMulValue, TypesOfTheResult) {
  struct Row {
    Value current, argument;
    bool multiply;
    std::optional<Value> expect;
  };
  // The minimum values are written as a subtraction because the literal 2147483648 does not fit a
  // 32-bit int, nor 9223372036854775808 a 64-bit one.
  const Row rows[] = {
      {Value(std::int32_t{-2147483647 - 1}), Value(std::int32_t{-1}), false,
       Value(std::int64_t{-2147483649LL})},
      {Value(std::int32_t{-2147483647 - 1}), Value(std::int32_t{-1}), true,
       Value(std::int64_t{2147483648LL})},
      {Value(std::int64_t{-9223372036854775807LL - 1}), Value(std::int32_t{-1}), true,
       std::nullopt},
      {Value(true), Value(std::int32_t{3}), true, Value(std::int32_t{3})},
      {Value(2.0), Value(true), false, std::nullopt},
      {Value(Null{}), Value(std::int32_t{1}), false, std::nullopt},
      {Value(std::int32_t{2}), Value(std::int64_t{3}), true, Value(std::int64_t{6})},
  };
  for (const Row& row : rows) {
    const auto got = inc_mul_value(row.current, row.argument, row.multiply);
    // Once this holds, a result in got means that row.expect has a value too, so it can be
    // dereferenced below.
    ASSERT_EQ(got.has_value(), row.expect.has_value());
    if (got) {
      // Plain equality would let an Int32 pass for an Int64 of the same number, and the type is
      // what this test is about.
      EXPECT_TRUE(identical(*got, *row.expect)) << debug_text(*got);
    }
  }
}

}  // namespace
}  // namespace orvandel::core::test
