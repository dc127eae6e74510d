/*
 * Pins how dotted paths address values inside documents: splitting a path, reading one value,
 * setting, removing, and collecting values across arrays. Against an array, a numeric segment is
 * an index. Reading, setting and removing do not search array elements for a named field, whereas
 * collect_path_values does. The table tests pair a starting document and a path with the expected
 * result; sets and removals run on a copy, which is then compared with field order included.
 */
#include "core/paths.hpp"

#include <gtest/gtest.h>

#include "core/bson/codec.hpp"
#include "core/bson/text.hpp"
#include "tests/cpp/core/value_builders.hpp"

namespace orvandel::core {
namespace {

using namespace testing_values;

// Compares documents field order included.
void expect_identical(const Document& got, const Document& want) {
  EXPECT_TRUE(identical(got, want)) << debug_text(got) << "\n  want " << debug_text(want);
}

// n dots give n + 1 segments, so the empty path is one empty segment and "a.b." ends in one.
TEST(SplitPath, NeverEmpty) {
  EXPECT_EQ(split_path(""), (std::vector<std::string_view>{""}));
  EXPECT_EQ(split_path("a.b."), (std::vector<std::string_view>{"a", "b", ""}));
  EXPECT_EQ(split_path("a..b"), (std::vector<std::string_view>{"a", "", "b"}));
}

TEST(ParseArrayIndex, DigitsOnlyWithin64Bits) {
  EXPECT_EQ(parse_array_index("01"), 1u);
  EXPECT_EQ(parse_array_index("18446744073709551615"), UINT64_MAX);
  // 2^64 gives nullopt rather than wrapping to 0.
  EXPECT_EQ(parse_array_index("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_array_index(""), std::nullopt);
  EXPECT_EQ(parse_array_index("-1"), std::nullopt);
  EXPECT_EQ(parse_array_index("+1"), std::nullopt);
  EXPECT_EQ(parse_array_index("1 "), std::nullopt);
}

// An empty expected means get_path must return a null pointer, which is not the same as finding a
// Null value. name becomes part of the gtest test name, so it must be unique in the table and hold
// only letters, digits and underscores.
struct GetCase {
  std::string name;
  Value doc;
  std::string path;
  std::optional<Value> expected;
};

class GetPath : public testing::TestWithParam<GetCase> {};

TEST_P(GetPath, Reads) {
  const Value* got = get_path(GetParam().doc.get<Document>(), GetParam().path);
  if (!GetParam().expected) {
    // The streamed operand is evaluated only when the check fails, so got is non-null whenever it
    // is dereferenced here.
    EXPECT_EQ(got, nullptr) << debug_text(*got);
  } else {
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(identical(*got, *GetParam().expected)) << debug_text(*got);
  }
}

// "a.01" reads element 1, as leading zeros are accepted, while "a.-1" and "a.+1" are not indices.
// The empty path looks up the field whose name is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetPath,
    testing::Values(
        GetCase{"LeadingZeroIndex", doc({{"a", arr({str("x"), str("y")})}}), "a.01", str("y")},
        GetCase{"NegativeIndex", doc({{"a", arr({str("x"), str("y")})}}), "a.-1", std::nullopt},
        GetCase{"PlusIndex", doc({{"a", arr({str("x"), str("y")})}}), "a.+1", std::nullopt},
        GetCase{"IndexPastEnd", doc({{"a", arr({str("x")})}}), "a.1", std::nullopt},
        GetCase{"NumericNameInDocument", doc({{"a", doc({{"0", str("z")}})}}), "a.0", str("z")},
        GetCase{"ArraysNotExpanded", doc({{"a", arr({doc({{"b", i32(1)}})})}}), "a.b",
                std::nullopt},
        GetCase{"IndexThenName", doc({{"a", arr({doc({{"b", i32(1)}})})}}), "a.0.b", i32(1)},
        GetCase{"ScalarOnTheWay", doc({{"a", i32(5)}}), "a.b", std::nullopt},
        GetCase{"EmptySegment", doc({{"a", doc({{"", doc({{"b", i32(2)}})}})}}), "a..b", i32(2)},
        GetCase{"EmptyPath", doc({{"", i32(3)}}), "", i32(3)},
        GetCase{"MissingFirst", doc({{"a", i32(1)}}), "b", std::nullopt},
        GetCase{"WholeArray", doc({{"a", arr({i32(1)})}}), "a", arr({i32(1)})}),
    [](const auto& info) { return info.param.name; });

struct SetCase {
  std::string name;
  Value before;
  std::string path;
  SetPathOutcome outcome;
  Value after;
};

class SetDottedPath : public testing::TestWithParam<SetCase> {};

// The parameter is const, so the set works on a copy. In the Skipped and Refused rows after equals
// before: a set that does not succeed must leave no trace.
TEST_P(SetDottedPath, Sets) {
  Document d = GetParam().before.get<Document>();
  EXPECT_EQ(set_dotted_path(d, GetParam().path, str("V")), GetParam().outcome);
  expect_identical(d, GetParam().after.get<Document>());
}

// Skipped means the document's shape blocks the path, such as a scalar or a missing array element
// on the way; Refused means a limit on index or depth is exceeded.
constexpr auto kDone = SetPathOutcome::Done;
constexpr auto kSkipped = SetPathOutcome::Skipped;
constexpr auto kRefused = SetPathOutcome::Refused;
const Value kNull{Null{}};

// "a.5" on a one-element array fills places 1 to 4 with Null and stores V at 5. Only the last
// segment may extend an array: "a.2.b" is skipped, as element 2 does not exist. A missing field on
// the way is created as a document even when the next segment is a number, so "a.0" on {} makes
// {a: {0: V}}.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetDottedPath,
    testing::Values(
        SetCase{"ExtendsWithNulls", doc({{"a", arr({i32(1)})}}), "a.5", kDone,
                doc({{"a", arr({i32(1), kNull, kNull, kNull, kNull, str("V")})}})},
        SetCase{"CreatesDocuments", doc({}), "a.b.c", kDone,
                doc({{"a", doc({{"b", doc({{"c", str("V")}})}})}})},
        SetCase{"ScalarOnTheWay", doc({{"a", i32(5)}}), "a.b", kSkipped, doc({{"a", i32(5)}})},
        SetCase{"TooLargeIndex", doc({{"a", arr({})}}), "a.100001", kRefused,
                doc({{"a", arr({})}})},
        SetCase{"IndexBeyond64Bits", doc({{"a", arr({})}}), "a.99999999999999999999.b", kRefused,
                doc({{"a", arr({})}})},
        SetCase{"IntermediatePastEnd", doc({{"a", arr({i32(1)})}}), "a.2.b", kSkipped,
                doc({{"a", arr({i32(1)})}})},
        SetCase{"IntermediateScalarElement", doc({{"a", arr({i32(1)})}}), "a.0.b", kSkipped,
                doc({{"a", arr({i32(1)})}})},
        SetCase{"NameAgainstArray", doc({{"a", arr({i32(1)})}}), "a.x", kSkipped,
                doc({{"a", arr({i32(1)})}})},
        SetCase{"ReplaceKeepsPosition", doc({{"x", i32(1)}, {"y", i32(2)}}), "x", kDone,
                doc({{"x", str("V")}, {"y", i32(2)}})},
        SetCase{"NewFieldLast", doc({{"x", i32(1)}, {"y", i32(2)}}), "z", kDone,
                doc({{"x", i32(1)}, {"y", i32(2)}, {"z", str("V")}})},
        SetCase{"MissingIntermediateIsDocument", doc({}), "a.0", kDone,
                doc({{"a", doc({{"0", str("V")}})}})},
        SetCase{"IntoNestedArrays", doc({{"a", arr({arr({i32(0)})})}}), "a.0.1", kDone,
                doc({{"a", arr({arr({i32(0), str("V")})})}})},
        SetCase{"IntoArrayElementDocument", doc({{"a", arr({doc({})})}}), "a.0.b.c", kDone,
                doc({{"a", arr({doc({{"b", doc({{"c", str("V")}})}})})}})},
        SetCase{"EmptySegmentName", doc({}), "a..b", kDone,
                doc({{"a", doc({{"", doc({{"b", str("V")}})}})}})}),
    [](const auto& info) { return info.param.name; });

TEST(SetDottedPath, IndexLimitIsInclusive) {
  Document d{{"a", arr({})}};
  EXPECT_EQ(set_dotted_path(d, "a.100000", i32(7)), kDone);
  const Array& a = d.get("a")->get<Array>();
  // Places 0 to 100000 make 100001 elements; the table above has index 100001 refused.
  ASSERT_EQ(a.size(), 100001u);
  EXPECT_TRUE(a[99999].is_null());
  EXPECT_TRUE(identical(a[100000], i32(7)));
}

TEST(SetDottedPath, RefusesPathsDeeperThanTheNestingBound) {
  std::string path = "a";
  // The loop adds kMaxNestingDepth - 1 segments to the first. Each segment accounts for one
  // document level, the root included: "a.a" makes {a: {a: 1}}, depth 2.
  for (int i = 1; i < kMaxNestingDepth; ++i) path += ".a";
  Document d;
  EXPECT_EQ(set_dotted_path(d, path, i32(1)), kDone);  // exactly the bound
  EXPECT_EQ(nesting_depth(d), kMaxNestingDepth);
  EXPECT_TRUE(encode_document(d).has_value());  // what a set makes can be stored

  Document e;
  EXPECT_EQ(set_dotted_path(e, path + ".a", i32(1)), kRefused);
  // Refusal must leave no half-built chain of intermediate documents behind.
  EXPECT_TRUE(e.empty());
  // The value's own depth counts too.
  EXPECT_EQ(set_dotted_path(e, path, doc({{"b", i32(1)}})), kRefused);
  EXPECT_TRUE(e.empty());
  // A path of many thousand segments is refused without walking it.
  std::string long_path(200001, '.');
  EXPECT_EQ(set_dotted_path(e, long_path, i32(1)), kRefused);
}

struct RemoveCase {
  std::string name;
  Value before;
  std::string path;
  Value after;
};

class RemovePath : public testing::TestWithParam<RemoveCase> {};

TEST_P(RemovePath, Removes) {
  Document d = GetParam().before.get<Document>();
  remove_path(d, GetParam().path);
  expect_identical(d, GetParam().after.get<Document>());
}

// An array element is overwritten with Null, so later elements keep their indices; a document
// field is erased. A path that finds nothing changes nothing, and a parent left empty stays, as in
// ThroughIndex.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemovePath,
    testing::Values(
        RemoveCase{"ArrayElementBecomesNull", doc({{"a", arr({i32(1), i32(2), i32(3)})}}), "a.1",
                   doc({{"a", arr({i32(1), kNull, i32(3)})}})},
        RemoveCase{"ArraysNotExpanded", doc({{"a", arr({doc({{"b", i32(1)}})})}}), "a.b",
                   doc({{"a", arr({doc({{"b", i32(1)}})})}})},
        RemoveCase{"KeepsOrder", doc({{"x", i32(1)}, {"y", i32(2)}, {"z", i32(3)}}), "y",
                   doc({{"x", i32(1)}, {"z", i32(3)}})},
        RemoveCase{"Nested", doc({{"a", doc({{"b", i32(1)}, {"c", i32(2)}})}}), "a.b",
                   doc({{"a", doc({{"c", i32(2)}})}})},
        RemoveCase{"ThroughIndex", doc({{"a", arr({doc({{"b", i32(1)}})})}}), "a.0.b",
                   doc({{"a", arr({doc({})})}})},
        RemoveCase{"IndexPastEnd", doc({{"a", arr({i32(1)})}}), "a.1",
                   doc({{"a", arr({i32(1)})}})},
        RemoveCase{"MissingMiddle", doc({{"a", doc({})}}), "a.b.c", doc({{"a", doc({})}})},
        RemoveCase{"ScalarParent", doc({{"a", i32(1)}}), "a.b", doc({{"a", i32(1)}})}),
    [](const auto& info) { return info.param.name; });

std::vector<Value> values_of(const CollectedValues& c) {
  std::vector<Value> out;
  for (const Value* v : c.values) out.push_back(*v);
  return out;
}

TEST(CollectPathValues, ExpandsArraysOfDocuments) {
  const Document d{{"a", arr({doc({{"b", i32(1)}}), doc({{"b", arr({i32(2), i32(3)})}}), i32(4),
                              arr({doc({{"b", i32(5)}})})})}};
  const auto ab = collect_path_values(d, "a.b");
  EXPECT_TRUE(ab.crossed_array);
  // Elements 0 and 1 supply b. The 4 has no fields, and the array nested directly in a is not
  // entered, so 5 is absent. The array [2, 3] is kept as one value.
  EXPECT_EQ(values_of(ab), (std::vector<Value>{i32(1), arr({i32(2), i32(3)})}));

  const auto a1b = collect_path_values(d, "a.1.b");
  EXPECT_TRUE(a1b.crossed_array);
  EXPECT_EQ(values_of(a1b), (std::vector<Value>{arr({i32(2), i32(3)})}));
}

TEST(CollectPathValues, IndexAndNamedFieldBothCollected) {
  const Document d{{"a", arr({doc({{"0", str("named")}}), str("x")})}};
  const auto c = collect_path_values(d, "a.0");
  // Against an array, "0" is both an index, giving the whole first element, and a field name
  // looked up in the element documents. The index result comes first.
  EXPECT_EQ(values_of(c), (std::vector<Value>{doc({{"0", str("named")}}), str("named")}));
}

TEST(CollectPathValues, NoArrayNoFlag) {
  const Document d{{"a", doc({{"b", arr({i32(1), i32(2)})}})}};
  const auto c = collect_path_values(d, "a.b");
  // The found value is itself an array, but no segment had to pass through it, so the flag stays
  // false.
  EXPECT_FALSE(c.crossed_array);
  EXPECT_EQ(values_of(c), (std::vector<Value>{arr({i32(1), i32(2)})}));

  const auto missing = collect_path_values(d, "x.b");
  EXPECT_TRUE(missing.values.empty());
  EXPECT_FALSE(missing.crossed_array);

  // The flag is set whenever a segment meets an array, found or not.
  const Document e{{"a", arr({i32(1)})}};
  const auto none = collect_path_values(e, "a.z");
  EXPECT_TRUE(none.values.empty());
  EXPECT_TRUE(none.crossed_array);
}

}  // namespace
}  // namespace orvandel::core
