// The index catalog: reading a collection's rows in catalog order, deriving
// write specs from options, 2d parameters and key-pattern equality.
#include "storage/index/catalog.hpp"

#include <gtest/gtest.h>

#include "core/bson/codec.hpp"
#include "tests/cpp/core/value_builders.hpp"
#include "tests/cpp/storage/index/index_fixture.hpp"

namespace orvandel::storage {
namespace {

using namespace core::testing_values;
using core::Document;
using core::Value;

// Reads index catalog rows back through load_index_specs. Rows come either from the fixture's
// add_index or from put_raw_row, which stores any bytes as the row value. names reduces the loaded
// specs to their names in the order the load returned them, so it serves to check both which rows
// belong to a collection and how they are sorted.
class IndexCatalog : public testing::IndexTablesTest {
 protected:
  // A failed load is recorded as a test failure and gives an empty list, so a test that expects no
  // names cannot pass on an error.
  std::vector<std::string> names(std::string_view db, std::string_view coll) {
    auto specs = load_index_specs(session(), db, coll);
    EXPECT_TRUE(specs) << specs.error().display();
    std::vector<std::string> out;
    if (specs) {
      for (const IndexSpec& s : *specs) out.push_back(s.name);
    }
    return out;
  }

  // The key is database, collection and index name, as for a regular row, but the value is not
  // checked. An ASSERT that fails here leaves only this helper, not the calling test.
  void put_raw_row(std::string_view db, std::string_view coll, std::string_view name,
                   std::string_view value) {
    auto cursor = session().open_cursor(kIndexesTable);
    ASSERT_TRUE(cursor);
    ASSERT_TRUE(cursor->set_key_sss(db, coll, name));
    cursor->set_value_u(value);
    ASSERT_TRUE(cursor->insert());
  }
};

TEST_F(IndexCatalog, EmptyTableAndUnknownCollectionsGiveNoSpecs) {
  EXPECT_TRUE(names("db", "c").empty());
  add_index("db", "c", "a_1", {{"a", i32(1)}});
  EXPECT_TRUE(names("db", "other").empty());
  // "da" sorts before the stored row's database and "dbz" after it, with "db" as a prefix. A read
  // that merely lands on the nearest row would wrongly return a_1 for one of them.
  EXPECT_TRUE(names("da", "c").empty());
  EXPECT_TRUE(names("dbz", "c").empty());
}

TEST_F(IndexCatalog, AdjacentCollectionsAndDatabasesStaySeparate) {
  // "a" is a prefix of "ab", and "x" of "xy" below. In both pairs the longer name is added first,
  // so a prefix match that ignored where a name ends would mix the rows.
  add_index("db", "ab", "x", {{"x", i32(1)}});
  add_index("db", "a", "y", {{"y", i32(1)}});
  add_index("xy", "c", "p", {{"p", i32(1)}});
  add_index("x", "c", "q", {{"q", i32(1)}});
  EXPECT_EQ(names("db", "a"), std::vector<std::string>{"y"});
  EXPECT_EQ(names("db", "ab"), std::vector<std::string>{"x"});
  EXPECT_EQ(names("x", "c"), std::vector<std::string>{"q"});
  EXPECT_EQ(names("xy", "c"), std::vector<std::string>{"p"});
}

TEST_F(IndexCatalog, NamesComeInByteOrder) {
  for (const char* n : {"b", "a10", "a2", "A"}) add_index("db", "c", n, {{"a", i32(1)}});
  // Plain byte comparison: "A" (0x41) precedes the lower-case names, and "a10" precedes "a2"
  // because '1' is less than '2'. Numbers inside names have no special meaning, and the insertion
  // order is lost.
  EXPECT_EQ(names("db", "c"), (std::vector<std::string>{"A", "a10", "a2", "b"}));
}

TEST_F(IndexCatalog, SpecCarriesKeyAndOptionsAsStored) {
  add_index("db", "c", "ab", {{"a", i32(1)}, {"b", i32(-1)}}, {{"unique", Value(true)}});
  auto specs = load_index_specs(session(), "db", "c");
  ASSERT_TRUE(specs);
  ASSERT_EQ(specs->size(), 1u);
  EXPECT_TRUE(core::identical((*specs)[0].key, Document{{"a", i32(1)}, {"b", i32(-1)}}));
  // entryFormat is stored beside the options passed in, so code comparing options has to expect
  // it.
  EXPECT_TRUE(core::identical((*specs)[0].options,
                              Document{{"unique", Value(true)}, {"entryFormat", i32(2)}}));
}

TEST_F(IndexCatalog, NonDocumentKeyReadsEmptyAndBadBsonFailsTheRead) {
  // Valid BSON whose key is a string and whose options is a number. The row still loads, with both
  // fields read as empty documents.
  auto row = core::encode_document({{"key", str("a")}, {"options", i32(3)}});
  ASSERT_TRUE(row);
  put_raw_row("db", "c", "odd", *row);
  auto specs = load_index_specs(session(), "db", "c");
  ASSERT_TRUE(specs);
  ASSERT_EQ(specs->size(), 1u);
  EXPECT_TRUE((*specs)[0].key.empty());
  EXPECT_TRUE((*specs)[0].options.empty());

  // "zz" sorts after "odd", so a good row has been read before the bad one. The whole load fails
  // all the same; there is no partial list.
  put_raw_row("db", "c", "zz", "not bson");
  auto bad = load_index_specs(session(), "db", "c");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(StorageErrorKind::Bson));
}

TEST(IndexWriteSpecFromSpec, ReadsOnlyBooleanFlagsAndNonEmptyFilters) {
  // A flag counts only when it is a real boolean, so the number 1 and the string "true" both read
  // as false. An empty filter document counts as no filter.
  const auto spec = IndexWriteSpec::from_spec(
      {"i", {{"a", i32(1)}}, {{"sparse", i32(1)}, {"unique", str("true")}, {"partialFilterExpression", doc({})}}});
  EXPECT_FALSE(spec.sparse);
  EXPECT_FALSE(spec.unique);
  EXPECT_FALSE(spec.prepare_unique);
  EXPECT_FALSE(spec.partial_filter);
  EXPECT_FALSE(spec.enforces_unique());

  const auto set = IndexWriteSpec::from_spec(
      {"j",
       {{"a", i32(1)}},
       {{"sparse", Value(true)}, {"prepareUnique", Value(true)}, {"partialFilterExpression", doc({{"a", i32(1)}})}}});
  EXPECT_EQ(set.name, "j");
  EXPECT_TRUE(set.sparse);
  // prepareUnique alone is enough to enforce uniqueness; the unique option is not set here.
  EXPECT_TRUE(set.enforces_unique());
  ASSERT_TRUE(set.partial_filter);
  EXPECT_TRUE(core::identical(*set.partial_filter, Document{{"a", i32(1)}}));
}

TEST(IndexWriteSpecFromSpec, GeoFields) {
  const auto both = IndexWriteSpec::from_spec(
      {"g", {{"a", i32(1)}, {"b", str("2dsphere")}, {"c", str("2dsphere")}, {"d", str("2d")}}, {}});
  // Of the two 2dsphere fields, b and c, the first in the pattern is taken. A 2d field is recorded
  // separately, so one spec can carry both kinds.
  EXPECT_EQ(both.sphere_field, "b");
  ASSERT_TRUE(both.geo2d);
  EXPECT_EQ(both.geo2d->field, "d");
  // Index type strings are matched case-sensitively, so "2D" gives no geo field at all.
  const auto upper = IndexWriteSpec::from_spec({"g", {{"a", str("2D")}}, {}});
  EXPECT_FALSE(upper.geo2d);
  EXPECT_FALSE(upper.sphere_field);
}

// One row of the table below. The name becomes part of the test's name, so it must be unique in
// the suite and use only letters, digits and underscores. The expected value lists field, bits,
// min and max.
struct Geo2dCase {
  const char* name;
  Document key;
  Document options;
  Geo2dParams expected;
};

class Geo2dParamsTest : public ::testing::TestWithParam<Geo2dCase> {};

TEST_P(Geo2dParamsTest, ReadsBitsMinMax) {
  const auto got = geo2d_params(GetParam().key, GetParam().options);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, GetParam().expected);
}

// Without options the result is 26 bits over -180 to 180. Integer bits are clamped to 1 through
// 32, so 0 gives 1 and 40 gives 32. A double for bits is not clamped or converted but ignored, so
// 10.0 leaves 26. The limits accept both integer widths, and a string falls back to the default.
// With two 2d fields the first one is used.
INSTANTIATE_TEST_SUITE_P(
    Cases, Geo2dParamsTest,
    ::testing::Values(
        Geo2dCase{"defaults", {{"loc", str("2d")}}, {}, {"loc", 26, -180.0, 180.0}},
        Geo2dCase{"bits_zero", {{"loc", str("2d")}}, {{"bits", i32(0)}}, {"loc", 1, -180.0, 180.0}},
        Geo2dCase{"bits_int64_40", {{"loc", str("2d")}}, {{"bits", i64(40)}}, {"loc", 32, -180.0, 180.0}},
        Geo2dCase{"bits_double", {{"loc", str("2d")}}, {{"bits", dbl(10.0)}}, {"loc", 26, -180.0, 180.0}},
        Geo2dCase{"min_max", {{"loc", str("2d")}}, {{"min", i32(-90)}, {"max", i64(90)}}, {"loc", 26, -90.0, 90.0}},
        Geo2dCase{"min_string", {{"loc", str("2d")}}, {{"min", str("a")}}, {"loc", 26, -180.0, 180.0}},
        Geo2dCase{"first_of_two", {{"a", str("2d")}, {"b", str("2d")}}, {}, {"a", 26, -180.0, 180.0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PatternEqCase {
  const char* name;
  Document a;
  Document b;
  bool equal;
};

class KeyPatternsEqualTest : public ::testing::TestWithParam<PatternEqCase> {};

TEST_P(KeyPatternsEqualTest, ComparesAsDirections) {
  EXPECT_EQ(key_patterns_equal(GetParam().a, GetParam().b), GetParam().equal);
  // Run with the arguments swapped as well, so each case also checks that the comparison is
  // symmetric.
  EXPECT_EQ(key_patterns_equal(GetParam().b, GetParam().a), GetParam().equal);
}

// Numeric directions compare as 32-bit integers. Doubles are cut toward zero, so 1.9 equals 1 and
// -1.5 equals -1. A 64-bit value keeps its low 32 bits, so 2^32 + 1 equals 1. Booleans do not take
// part in this, strings must be the same, and field order and count matter.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyPatternsEqualTest,
    ::testing::Values(
        PatternEqCase{"truncated_double", {{"a", i32(1)}}, {{"a", dbl(1.9)}}, true},
        PatternEqCase{"negative_double", {{"a", i32(-1)}}, {{"a", dbl(-1.5)}}, true},
        PatternEqCase{"int64_low_bits", {{"a", i64((1LL << 32) + 1)}}, {{"a", i32(1)}}, true},
        PatternEqCase{"order_matters", {{"a", i32(1)}, {"b", i32(1)}}, {{"b", i32(1)}, {"a", i32(1)}}, false},
        PatternEqCase{"bool_is_no_number", {{"a", i32(1)}}, {{"a", Value(true)}}, false},
        PatternEqCase{"same_string", {{"a", str("2d")}}, {{"a", str("2d")}}, true},
        PatternEqCase{"other_string", {{"a", str("2d")}}, {{"a", str("2dsphere")}}, false},
        PatternEqCase{"sizes_differ", {{"a", i32(1)}}, {{"a", i32(1)}, {"b", i32(1)}}, false},
        PatternEqCase{"both_empty", {}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IndexKeyPatternOf, OnlyADocumentKey) {
  // A key that is not a document and a key that is absent give the same result: no pattern.
  EXPECT_FALSE(index_key_pattern_of({{"key", i32(5)}, {"options", doc({})}}));
  EXPECT_FALSE(index_key_pattern_of({{"options", doc({})}}));
  const auto key = index_key_pattern_of({{"key", doc({{"a", i32(1)}})}});
  ASSERT_TRUE(key);
  EXPECT_TRUE(core::identical(*key, Document{{"a", i32(1)}}));
}

}  // namespace
}  // namespace orvandel::storage
