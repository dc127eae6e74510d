// Index selection: choosers over catalog rows, the partial-filter
// implication (sound across types), and the equality/range split.
#include "storage/query/selection.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/core/value_builders.hpp"

namespace orvandel::storage {
namespace {

using namespace core::testing_values;
using core::Document;
using core::Value;

// An index without options takes the empty default, so most tests give only a name and a key.
IndexSpec spec(std::string name, Document key, Document options = {}) {
  return IndexSpec{std::move(name), std::move(key), std::move(options)};
}
// The partial filter travels as an ordinary catalog option holding a document, so the choosers get
// it inside the spec and not as a separate argument.
IndexSpec partial(std::string name, Document key, Document pfe) {
  return spec(std::move(name), std::move(key), {{"partialFilterExpression", Value(pfe)}});
}

// Reduces the choice to the index name, with nullopt for no choice, so a test can compare it
// directly with a string or std::nullopt.
std::optional<std::string> eq_choice(const std::vector<IndexSpec>& specs, const Document& f) {
  auto c = choose_index_eq(specs, f);
  if (!c) return std::nullopt;
  return c->index_name;
}
std::optional<std::string> range_choice(const std::vector<IndexSpec>& specs, const Document& f) {
  auto c = choose_index_eq_range(specs, f);
  if (!c) return std::nullopt;
  return c->index_name;
}

// The range chooser gets a filter with one equality and one range, which does split, so its empty
// answer comes from the empty catalog and not from the filter.
TEST(IndexSelection, NoIndexesChooseNothing) {
  const Document f{{"a", i32(1)}};
  EXPECT_FALSE(choose_index_eq({}, f));
  EXPECT_FALSE(choose_index_eq_range({}, {{"a", i32(1)}, {"b", doc({{"$gt", i32(1)}})}}));
  EXPECT_FALSE(index_on_leading_field({}, "a", f));
  EXPECT_FALSE(first_indexed_filter_field({}, f));
}

// The filter's fields must fill the front of the key, in whatever order. Both abc and ba start
// with a and b; ba wins with two fields against three, although it is listed second.
TEST(IndexSelection, EqualityPrefersTheShortestCoveringIndex) {
  const Document f{{"a", i32(1)}, {"b", i32(2)}};
  const auto abc = spec("abc", {{"a", i32(1)}, {"b", i32(1)}, {"c", i32(1)}});
  const auto ba = spec("ba", {{"b", i32(1)}, {"a", i32(1)}});
  const auto acb = spec("acb", {{"a", i32(1)}, {"c", i32(1)}, {"b", i32(1)}});
  EXPECT_EQ(eq_choice({abc, ba}, f), "ba");
  EXPECT_EQ(eq_choice({abc}, f), "abc");
  // Here c stands between a and b, so the first two key fields are a and c and the filter does not
  // cover them.
  EXPECT_EQ(eq_choice({acb}, f), std::nullopt);
  // A tie keeps catalog order.
  EXPECT_EQ(eq_choice({spec("x", {{"a", i32(1)}, {"b", i32(1)}}), ba}, f), "x");
}

TEST(IndexSelection, OnlyUnitDirectionsAreEligible) {
  const Document f{{"a", i32(1)}};
  EXPECT_EQ(eq_choice({spec("g", {{"a", str("2d")}})}, f), std::nullopt);
  EXPECT_EQ(eq_choice({spec("s", {{"a", str("2dsphere")}})}, f), std::nullopt);
  // Cut to an integer, 0.5 becomes 0, which is no direction, while 1.9 below becomes 1 and is
  // accepted.
  EXPECT_EQ(eq_choice({spec("half", {{"a", dbl(0.5)}})}, f), std::nullopt);
  EXPECT_EQ(eq_choice({spec("nearly", {{"a", dbl(1.9)}})}, f), "nearly");
  // 4294967295 is 2^32 - 1; its low 32 bits read as a signed integer give -1, a unit direction.
  EXPECT_EQ(eq_choice({spec("wrapped", {{"a", i64(4294967295LL)}})}, f), "wrapped");
}

TEST(IndexSelection, EqualityRangeSplit) {
  auto split = split_eq_range({{"a", i32(1)}, {"b", doc({{"$gt", i32(2)}})}});
  // A fatal check, because the next lines dereference the split and it must hold a value.
  ASSERT_TRUE(split);
  EXPECT_EQ(split->eq_fields, (Document{{"a", i32(1)}}));
  EXPECT_EQ(split->range_field, "b");
  // In order: two range fields, a range without an equality, equalities without a range, an
  // operator that is no range, an empty document, and a document whose key is no operator. A split
  // needs at least one equality and exactly one range.
  const std::vector<Document> unsplittable = {
      {{"a", doc({{"$gt", i32(1)}})}, {"b", doc({{"$lt", i32(2)}})}},
      {{"a", doc({{"$gt", i32(1)}})}},
      {{"a", i32(1)}, {"b", i32(2)}},
      {{"a", i32(1)}, {"b", doc({{"$ne", i32(2)}})}},
      {{"a", i32(1)}, {"b", doc({})}},
      {{"a", i32(1)}, {"b", doc({{"x", i32(2)}})}},
  };
  for (const Document& f : unsplittable) EXPECT_FALSE(split_eq_range(f));
}

// The equality fields come first in the key and the range field directly after them. With a = 1
// and b > 2, ab and abc qualify; ba starts with the range field and acb puts c in between. Among
// those that qualify the shorter key wins.
TEST(IndexSelection, EqualityRangeNeedsTheRangeFieldNext) {
  const Document f{{"a", i32(1)}, {"b", doc({{"$gt", i32(2)}})}};
  const auto ab = spec("ab", {{"a", i32(1)}, {"b", i32(1)}});
  const auto abc = spec("abc", {{"a", i32(1)}, {"b", i32(1)}, {"c", i32(1)}});
  const auto ba = spec("ba", {{"b", i32(1)}, {"a", i32(1)}});
  const auto acb = spec("acb", {{"a", i32(1)}, {"c", i32(1)}, {"b", i32(1)}});
  EXPECT_EQ(range_choice({abc, ab}, f), "ab");
  EXPECT_EQ(range_choice({abc}, f), "abc");
  EXPECT_EQ(range_choice({ba, acb}, f), std::nullopt);
}

TEST(IndexSelection, SingleFieldIndexWinsTheLeadingField) {
  // With auto the braces make a std::initializer_list, whose elements live as long as specs does.
  // The single-field index is listed second, so catalog order alone would not pick it.
  const auto specs = {spec("a_1_b_1", {{"a", i32(1)}, {"b", i32(1)}}),
                      spec("z_a", {{"a", i32(-1)}})};
  auto leading = index_on_leading_field(specs, "a", {});
  ASSERT_TRUE(leading);
  EXPECT_EQ(leading->index_name, "z_a");
  // The direction comes from the key's own value, -1 here.
  EXPECT_EQ(leading->direction, -1);
  EXPECT_FALSE(leading->has_more_fields);
  // With no single-field index to prefer, a compound one that starts with the field is taken, and
  // has_more_fields tells the caller that its key goes on.
  auto compound = index_on_leading_field({spec("ab", {{"a", i32(1)}, {"b", i32(1)}})}, "a", {});
  ASSERT_TRUE(compound);
  EXPECT_TRUE(compound->has_more_fields);
}

// `implied` may be true only if each document matching `filter` also matches `partial`. False is
// also the answer where the implication holds but is not derived, as for $in with 6 and 7 against
// $gt 5.
struct ImplicationCase {
  Document filter;
  Document partial;
  bool implied;
};

class PartialImplication : public ::testing::TestWithParam<ImplicationCase> {};

TEST_P(PartialImplication, Decides) {
  EXPECT_EQ(filter_implies_partial(GetParam().filter, GetParam().partial), GetParam().implied);
}

// Defined above the suite that copies it: objects at namespace scope in one source file are
// constructed in order of definition.
const Document kGt5{{"a", doc({{"$gt", i32(5)}})}};

// Bounds decide the first cases: $gte 6 lies wholly above 5, while $gte 5 still admits 5. Equality
// depends on how the partial filter is written: the double 5.0 does not imply the plain value 5
// but does imply $eq 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartialImplication,
    ::testing::Values(
        ImplicationCase{{{"a", i32(7)}}, kGt5, true},
        ImplicationCase{{{"a", doc({{"$gt", i32(5)}})}}, kGt5, true},
        ImplicationCase{{{"a", doc({{"$gte", i32(6)}})}}, kGt5, true},
        ImplicationCase{{{"a", dbl(6.5)}}, kGt5, true},
        ImplicationCase{{{"a", i32(5)}}, kGt5, false},
        ImplicationCase{{{"a", doc({{"$gte", i32(5)}})}}, kGt5, false},
        ImplicationCase{{{"a", doc({{"$in", arr({i32(6), i32(7)})}})}}, kGt5, false},
        ImplicationCase{{{"b", i32(7)}}, kGt5, false},
        // Another type sorts above every number but never satisfies $gt: 5.
        ImplicationCase{{{"a", str("x")}}, kGt5, false},
        ImplicationCase{{{"a", doc({{"$gte", str("x")}})}}, kGt5, false},
        ImplicationCase{{{"a", Value()}}, {{"a", doc({{"$lt", i32(5)}})}}, false},
        // Magnitudes past the key range share one key far from their value.
        ImplicationCase{{{"a", dbl(1e-200)}}, kGt5, false},
        ImplicationCase{{{"a", nan_value()}}, {{"a", doc({{"$lt", i32(5)}})}}, false},
        ImplicationCase{{{"a", i32(5)}}, {{"a", i32(5)}}, true},
        ImplicationCase{{{"a", doc({{"$eq", i32(5)}})}}, {{"a", i32(5)}}, true},
        ImplicationCase{{{"a", dbl(5.0)}}, {{"a", i32(5)}}, false},
        ImplicationCase{{{"a", dbl(5.0)}}, {{"a", doc({{"$eq", i32(5)}})}}, true},
        ImplicationCase{{{"a", i32(1)}}, {{"a", doc({{"$exists", true}})}}, false},
        ImplicationCase{{{"status", str("A")}, {"a", i32(1)}}, {{"status", str("A")}}, true}));

TEST(IndexSelection, PartialIndexOnlyWhenImplied) {
  const auto p = partial("p", {{"a", i32(1)}}, {{"status", str("A")}});
  // Documents with a = 1 may have another status and be absent from the index, so using it could
  // miss results.
  EXPECT_EQ(eq_choice({p}, {{"a", i32(1)}}), std::nullopt);
  // The partial filter already answers for status, which leaves only a to be matched by the key.
  EXPECT_EQ(eq_choice({p}, {{"a", i32(1)}, {"status", str("A")}}), "p");
  // Every filter field covered by the partial filter: any key fields do.
  EXPECT_EQ(eq_choice({p}, {{"status", str("A")}}), "p");
}

// The same key on a plain index gives no route, so it is the implied partial filter that makes the
// difference here.
TEST(IndexSelection, FirstIndexedFilterFieldNeedsAPartialIndex) {
  const Document f{{"a", doc({{"$gt", i32(5)}})}, {"status", str("A")}};
  auto route =
      first_indexed_filter_field({partial("p", {{"a", i32(1)}}, {{"status", str("A")}})}, f);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->field, "a");
  EXPECT_EQ(route->index.index_name, "p");
  EXPECT_FALSE(first_indexed_filter_field({spec("plain", {{"a", i32(1)}})}, f));
}

}  // namespace
}  // namespace orvandel::storage
