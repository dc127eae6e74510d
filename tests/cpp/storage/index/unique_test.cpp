// Unique-key enforcement: clashes against stored entries, the document's own
// entries, sparse and partial indexes, the reported key value and the
// duplicate-key message.
#include "storage/index/unique.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/bson/text.hpp"
#include "storage/index/duplicate_message.hpp"
#include "storage/index/maintenance.hpp"
#include "tests/cpp/core/value_builders.hpp"
#include "tests/cpp/storage/index/index_fixture.hpp"

namespace orvandel::storage {
namespace {

using namespace core::testing_values;
using core::Document;
using core::Value;

class UniqueKeys : public testing::IndexTablesTest {
 protected:
  // The by-id insert's sequence; the conflict when refused.
  std::optional<UniqueConflict> insert(const Document& doc, RecordId rid) {
    // The specs are read anew on each call, so an index added between two calls is in force for
    // the second.
    auto specs = write_specs("db", "c");
    DocumentKeys keys(doc, specs);
    auto conflict = check_unique_constraints(session(), "db", "c", keys, std::nullopt);
    EXPECT_TRUE(conflict) << conflict.error().display();
    // A conflict returns before anything is written, so a refused document leaves no entries in
    // any index. A failed check has already been reported by EXPECT and comes back as no conflict.
    if (!conflict || *conflict) return conflict ? *conflict : std::nullopt;
    EXPECT_TRUE(insert_index_entries(session(), "db", "c", keys, rid));
    return std::nullopt;
  }

  // Runs only the check and writes nothing. Entries that belong to `own` are not counted as
  // clashes, which is what lets a document be replaced under an unchanged key.
  std::optional<UniqueConflict> check_replace(const Document& doc, RecordId own) {
    auto specs = write_specs("db", "c");
    DocumentKeys keys(doc, specs);
    auto conflict = check_unique_constraints(session(), "db", "c", keys, own);
    EXPECT_TRUE(conflict) << conflict.error().display();
    return conflict ? *conflict : std::nullopt;
  }
};

TEST_F(UniqueKeys, SecondEqualKeyIsRefused) {
  add_index("db", "c", "a_1", {{"a", i32(1)}}, {{"unique", Value(true)}});
  EXPECT_FALSE(insert({{"a", i32(1)}}, 1));
  // The double 1.0 and the stored int32 1 make the same key. The reported value keeps the double,
  // so it comes from the refused document and not from the stored entry.
  const auto conflict = insert({{"a", dbl(1.0)}, {"b", i32(2)}}, 2);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->index, "a_1");
  EXPECT_TRUE(core::identical(conflict->key_pattern, Document{{"a", i32(1)}}));
  EXPECT_TRUE(core::identical(conflict->key_value, Document{{"a", dbl(1.0)}}));
  EXPECT_EQ(StorageError::duplicate_key(*conflict).display(),
            "E11000 duplicate key error on index a_1");
}

TEST_F(UniqueKeys, MissingFieldsClashUnlessSparse) {
  add_index("db", "c", "a_1", {{"a", i32(1)}}, {{"unique", Value(true)}});
  EXPECT_FALSE(insert({{"b", i32(1)}}, 1));
  // A missing field is keyed as null, so two documents without `a` clash and the conflict shows
  // null.
  const auto conflict = insert({{"b", i32(2)}}, 2);
  ASSERT_TRUE(conflict);
  EXPECT_TRUE(core::identical(conflict->key_value, Document{{"a", Value()}}));

  add_index("db", "c2", "a_1", {{"a", i32(1)}}, {{"unique", Value(true)}, {"sparse", Value(true)}});
  // The sequence is spelled out here because the `insert` helper is tied to collection "c".
  auto specs = write_specs("db", "c2");
  const Document without_a{{"b", i32(1)}};
  // A sparse index gets no key from a document without `a`, so the second record finds nothing to
  // clash with.
  for (RecordId rid : {1, 2}) {
    DocumentKeys keys(without_a, specs);
    auto c = check_unique_constraints(session(), "db", "c2", keys, std::nullopt);
    ASSERT_TRUE(c);
    EXPECT_FALSE(*c);
    ASSERT_TRUE(insert_index_entries(session(), "db", "c2", keys, rid));
  }
}

TEST_F(UniqueKeys, OwnEntriesDoNotCount) {
  add_index("db", "c", "a_1", {{"a", i32(1)}}, {{"unique", Value(true)}});
  EXPECT_FALSE(insert({{"a", i32(1)}, {"x", i32(1)}}, 5));
  EXPECT_FALSE(check_replace({{"a", i32(1)}, {"x", i32(2)}}, 5));
  // The same document checked for record 6 meets the entry of record 5, which is now somebody
  // else's.
  EXPECT_TRUE(check_replace({{"a", i32(1)}, {"x", i32(2)}}, 6));
}

TEST_F(UniqueKeys, OwnEntryFirstThenAnotherStillClashes) {
  add_index("db", "c", "a_1", {{"a", i32(1)}});  // not unique: two entries of one key
  const Document a1{{"a", i32(1)}};
  const auto specs = write_specs("db", "c");
  for (RecordId rid : {1, 2}) {
    DocumentKeys keys(a1, specs);
    ASSERT_TRUE(insert_index_entries(session(), "db", "c", keys, rid));
  }
  // The two entries are already stored when the index becomes unique, a state the `insert` helper
  // would have refused to create.
  add_index("db", "c", "a_1", {{"a", i32(1)}}, {{"unique", Value(true)}});
  // The first match for a=1 is record 1's own entry. The search must go on past it to find record
  // 2; stopping at the first match would miss the clash.
  EXPECT_TRUE(check_replace({{"a", i32(1)}}, 1));
}

TEST_F(UniqueKeys, PartialFilterLimitsTheCheck) {
  add_index("db", "c", "a_1", {{"a", i32(1)}},
            {{"unique", Value(true)}, {"partialFilterExpression", doc({{"live", Value(true)}})}});
  EXPECT_FALSE(insert({{"a", i32(1)}, {"live", Value(true)}}, 1));
  // Shares a=1 with record 1 but fails the filter, so it is not checked. Record 3 passes the
  // filter and clashes with record 1.
  EXPECT_FALSE(insert({{"a", i32(1)}, {"live", Value(false)}}, 2));
  EXPECT_TRUE(insert({{"a", i32(1)}, {"live", Value(true)}}, 3));
}

TEST_F(UniqueKeys, ArrayElementClashesAndShowsTheClashingValue) {
  // The index has `prepareUnique` and no `unique` option, yet new clashes are refused all the
  // same.
  add_index("db", "c", "a_1", {{"a", i32(1)}}, {{"prepareUnique", Value(true)}});
  EXPECT_FALSE(insert({{"a", i32(2)}}, 1));
  EXPECT_FALSE(insert({{"a", arr({i32(3), i32(3)})}}, 2));  // own repeats are no clash
  // The array yields keys 1 and 2. Key 1 is free and key 2 belongs to record 1, so the conflict
  // reports the single element 2 and not the whole array.
  const auto conflict = insert({{"a", arr({i32(1), i32(2)})}}, 3);
  ASSERT_TRUE(conflict);
  EXPECT_TRUE(core::identical(conflict->key_value, Document{{"a", i32(2)}}));
}

TEST_F(UniqueKeys, CompoundKeyValueKeepsDottedPaths) {
  add_index("db", "c", "ab", {{"a.x", i32(1)}, {"b", i32(-1)}}, {{"unique", Value(true)}});
  EXPECT_FALSE(insert({{"a", doc({{"x", i32(1)}})}, {"b", str("q")}}, 1));
  // Only b differs from record 1, which is enough: uniqueness applies to the whole compound key.
  EXPECT_FALSE(insert({{"a", doc({{"x", i32(1)}})}, {"b", str("r")}}, 2));
  // The arrays combine to (1, "z") and (1, "q"), and only the second is taken. The report names
  // the field "a.x" as one flat name, as in the pattern, rather than nesting x inside a.
  const auto conflict = insert({{"a", arr({doc({{"x", i32(1)}})})}, {"b", arr({str("z"), str("q")})}}, 3);
  ASSERT_TRUE(conflict);
  EXPECT_TRUE(core::identical(conflict->key_value, Document{{"a.x", i32(1)}, {"b", str("q")}}));
}

TEST_F(UniqueKeys, FirstIndexInCatalogOrderIsReported) {
  // Created first on purpose: the document clashes in both indexes, and a_1 is still the one
  // reported, so creation order does not decide.
  add_index("db", "c", "b_1", {{"b", i32(1)}}, {{"unique", Value(true)}});
  add_index("db", "c", "a_1", {{"a", i32(1)}}, {{"unique", Value(true)}});
  EXPECT_FALSE(insert({{"a", i32(1)}, {"b", i32(1)}}, 1));
  const auto conflict = insert({{"a", i32(1)}, {"b", i32(1)}}, 2);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->index, "a_1");
}

TEST_F(UniqueKeys, EmptyKeyPatternLetsOneDocumentIn) {
  add_index("db", "c", "e", {}, {{"unique", Value(true)}});
  EXPECT_FALSE(insert({{"a", i32(1)}}, 1));
  // With no fields in the pattern every document has the same empty key, so the second clashes
  // even though its `a` differs.
  const auto conflict = insert({{"a", i32(2)}}, 2);
  ASSERT_TRUE(conflict);
  EXPECT_TRUE(conflict->key_value.empty());
  EXPECT_EQ(duplicate_key_message("d.c", "e", conflict->key_value),
            "E11000 duplicate key error collection: d.c index: e dup key: { }");
}

TEST_F(UniqueKeys, SeesTheEntriesOfItsOwnTransaction) {
  add_index("db", "c", "a_1", {{"a", i32(1)}}, {{"unique", Value(true)}});
  ASSERT_TRUE(session().begin_transaction());
  EXPECT_FALSE(insert({{"a", i32(1)}}, 1));
  // The check runs in the session that holds the open transaction, so it sees record 1's
  // uncommitted entry. After the rollback that entry is gone and the same key is accepted.
  EXPECT_TRUE(insert({{"a", i32(1)}}, 2));
  ASSERT_TRUE(session().rollback_transaction());
  EXPECT_FALSE(insert({{"a", i32(1)}}, 3));
}

TEST_F(UniqueKeys, KeyErrorsComeBeforeAnySearch) {
  add_index("db", "c", "a_1", {{"a", i32(1)}}, {{"unique", Value(true)}});
  const Document undefined_a{{"a", Value(core::Undefined{})}};
  const auto specs = write_specs("db", "c");
  DocumentKeys keys(undefined_a, specs);
  // Building `DocumentKeys` does not report the bad value; the error surfaces here. It is a
  // storage error, not a conflict, so callers must test the result before looking for a conflict
  // inside it.
  auto bad = check_unique_constraints(session(), "db", "c", keys, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(StorageErrorKind::UnsupportedValue));
}

TEST(DuplicateKeyValue, PastTheCombinationBoundShowsWholeValues) {
  core::Array a;
  core::Array b;
  // Together the arrays give 200 * 100 = 20000 key combinations, too many to search for the one
  // that clashed. The fallback shows `a` and `b` as whole arrays, while "c.x", whose path runs
  // through an array, becomes null.
  for (int i = 0; i < 200; ++i) a.push_back(i32(i));
  for (int i = 0; i < 100; ++i) b.push_back(i32(i));
  const Document d{{"a", Value(a)}, {"b", Value(b)}, {"c", arr({doc({{"x", i32(1)}})})}};
  const Document got = duplicate_key_value(d, {{"a", i32(1)}, {"b", i32(1)}, {"c.x", i32(1)}}, "");
  EXPECT_TRUE(core::identical(got, Document{{"a", Value(a)}, {"b", Value(b)}, {"c.x", Value()}}));
}

TEST(DuplicateKeyMessage, IdClashText) {
  EXPECT_EQ(duplicate_key_message("d.c", "_id_", {{"_id", i32(7)}}),
            "E11000 duplicate key error collection: d.c index: _id_ dup key: { _id: 7 }");
  EXPECT_EQ(duplicate_key_message("shop.items", "sku_1", {{"sku", i32(17)}, {"n", dbl(2.5)}}),
            "E11000 duplicate key error collection: shop.items index: sku_1 dup key: "
            "{ sku: 17, n: 2.5 }");
}

// `name` becomes the suffix of the generated test name, so it must be unique and hold only
// letters, digits and underscores.
struct ShellCase {
  const char* name;
  Value value;
  std::string text;
};

class RenderValueShellTest : public ::testing::TestWithParam<ShellCase> {};

TEST_P(RenderValueShellTest, Renders) { EXPECT_EQ(render_value_shell(GetParam().value), GetParam().text); }

// Whole doubles keep ".0", which sets 5.0 apart from an integer 5, and neither large nor tiny
// doubles switch to exponent form. Quotes and newlines inside strings are not escaped. Arrays are
// expected to match `debug_text`.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderValueShellTest,
    ::testing::Values(
        ShellCase{"whole_double", dbl(5), "5.0"}, ShellCase{"negative_whole", dbl(-3), "-3.0"},
        ShellCase{"negative_zero", dbl(-0.0), "-0.0"},
        ShellCase{"big_whole", dbl(1e20), "100000000000000000000.0"},
        ShellCase{"fraction", dbl(2.5), "2.5"}, ShellCase{"tenth", dbl(0.1), "0.1"},
        ShellCase{"tiny", dbl(1e-7), "0.0000001"}, ShellCase{"inf", inf_value(1), "inf"},
        ShellCase{"minus_inf", inf_value(-1), "-inf"}, ShellCase{"nan", nan_value(), "NaN"},
        ShellCase{"string", str("a\"b\n"), "\"a\"b\n\""}, ShellCase{"true", Value(true), "true"},
        ShellCase{"null", Value(), "null"}, ShellCase{"int32", i32(-2), "-2"},
        ShellCase{"int64", i64(-9000000000LL), "-9000000000"},
        ShellCase{"objectid", oid(0xAB), "ObjectId('abababababababababababab')"},
        ShellCase{"decimal", dec("1.50"), "1.50"}, ShellCase{"minkey", Value(core::MinKey{}), "MinKey"},
        ShellCase{"maxkey", Value(core::MaxKey{}), "MaxKey"},
        ShellCase{"array", arr({i32(1), str("x")}), core::debug_text(arr({i32(1), str("x")}))}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvandel::storage
