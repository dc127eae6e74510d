// Find, count, explain and hints on a real storage handle. Documents are
// written row by row with their index entries, the way the by-id insert
// files them.
#include "storage/query/find.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/bson/codec.hpp"
#include "core/bson/text.hpp"
#include "core/sortkey.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/index/catalog.hpp"
#include "storage/index/maintenance.hpp"
#include "tests/cpp/core/value_builders.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/test_transaction.hpp"

namespace orvandel::storage {
namespace {

using namespace core::testing_values;
using core::Document;
using core::Value;

// Runs finds, counts and explains against a real storage handle and compares documents, order and
// error kinds with what each filter, sort or hint should give. A test registers indexes through
// add_index, files documents through put, and queries through the handle. Entries are written for
// the index specs that put finds in the catalog at that moment, and the RecordId it draws links
// the document row with them. Some tests state exact results, while the later ones file the same
// documents with and without an index and require equal answers.
class FindTest : public testing_support::OpenStorage {
 protected:
  // The base setup has to come first, because the session is taken from the storage it prepares.
  // The session is kept for the whole test and released in TearDown.
  void SetUp() override {
    OpenStorage::SetUp();
    session_.emplace(session());
  }
  void TearDown() override { session_.reset(); }

  // Registers an index by its catalog row alone, creating the collection if needed. The entry
  // format is added to the caller's options, so tests pass only what matters to them, such as
  // sparse. A failed assertion returns before the commit.
  void add_index(std::string_view coll, std::string_view name, Document key,
                 Document options = {}) {
    options.insert("entryFormat", Value(kIndexEntryFormat));
    auto scope = catalog_scope();
    testing::TestTransaction transaction(*session_);
    ASSERT_TRUE(ensure_collection(*session_, scope, "db", coll, false, ignore_blocking()));
    ASSERT_TRUE(write_index_catalog_row(*session_, scope, "db", coll, name,
                                        index_catalog_row(std::move(key), std::move(options))));
    transaction.commit();
  }

  // Writes the document row and its index entries; returns the RecordId.
  RecordId put(std::string_view coll, Document doc) {
    wt::WtSession& s = *session_;
    auto scope = catalog_scope();
    testing::TestTransaction transaction(s);
    EXPECT_TRUE(ensure_collection(s, scope, "db", coll, false, ignore_blocking()));
    const Value* id = doc.get("_id");
    // The key is the encoded _id, which serves both the sequence insert and the frame around the
    // stored value. A document without _id gets a counter value for this key only; the stored
    // document itself is not changed.
    const core::Bytes id_key = *core::encode_sort_key(id ? *id : Value(next_id_++));
    // The sequence insert yields the RecordId that the document row and every index entry below
    // must share, so it has to run before either is written.
    auto rid = insert_natural_seq(storage().runtime->oplog, s, "db", coll, id_key);
    EXPECT_TRUE(rid);
    auto cursor = s.open_cursor(doc_table_uri("db", coll));
    EXPECT_TRUE(cursor);
    EXPECT_TRUE(cursor->set_key_ssq("db", coll, *rid));
    cursor->set_value_u(frame_doc_value(id_key, *core::encode_document(doc)));
    EXPECT_TRUE(cursor->insert());
    // Specs are read inside the same transaction, after the collection exists, so an index
    // registered earlier by add_index is covered. The keys computed from them serve both the entry
    // insert and the multikey marking.
    auto specs = load_index_write_specs(s, "db", coll);
    EXPECT_TRUE(specs);
    DocumentKeys keys(doc, *specs);
    EXPECT_TRUE(insert_index_entries(s, "db", coll, keys, *rid));
    EXPECT_TRUE(mark_multikey(s, scope, "db", coll, keys));
    transaction.commit();
    return *rid;
  }

  // Decodes the raw results. An error is recorded as a test failure and yields an empty list, so
  // tests that expect an error call find_matching or find_matching_with directly.
  std::vector<Document> find(std::string_view coll, const Document& filter,
                             const Document* sort = nullptr, const HintSpec* hint = nullptr) {
    auto found = find_matching_with(storage(), "db", coll, filter, sort, hint);
    EXPECT_TRUE(found) << found.error().display();
    std::vector<Document> out;
    if (!found) return out;
    for (const auto& bytes : *found) out.push_back(*core::decode_document(bytes));
    return out;
  }

  // Keeps one slot per document: a document without the field contributes Undefined instead of
  // being skipped, so positions still line up with the results.
  std::vector<Value> field_of(const std::vector<Document>& docs, std::string_view name) {
    std::vector<Value> out;
    for (const Document& d : docs) {
      const Value* v = d.get(name);
      out.push_back(v ? *v : Value(core::Undefined{}));
    }
    return out;
  }

  Document explain(std::string_view coll, const Document& filter) {
    auto plan = explain_plan(storage(), "db", coll, filter);
    EXPECT_TRUE(plan) << plan.error().display();
    return plan ? explain_document(*plan) : Document{};
  }

  std::optional<wt::WtSession> session_;
  // Starts well above the small _id values the tests write out, so that generated keys stay apart
  // from them.
  std::int32_t next_id_ = 1000;
};

const Value kMissing(core::Undefined{});

// A collection that was never created answers as an empty one, for find and count alike, rather
// than as an error.
TEST_F(FindTest, EmptyAndMissingCollections) {
  EXPECT_TRUE(find("none", {}).empty());
  auto count = count_matching(storage(), "db", "none", {{"a", i32(1)}});
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0u);
  // An unsupported construct fails only once a document reaches it.
  const Document odd{{"a", doc({{"$where", str("1")}})}};
  EXPECT_TRUE(find("none", odd).empty());
  // One document is enough to make the matcher evaluate the $where under "a", which turns the same
  // filter from an empty result into QueryUnsupported.
  put("c", {{"_id", i32(1)}, {"a", i32(1)}});
  auto failed = find_matching(storage(), "db", "c", odd);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StorageErrorKind::QueryUnsupported);
}

// A pattern is compiled where a document first reaches it and serves the
// rest of the call: one that does not compile fails the call only then.
TEST_F(FindTest, RegularExpressionsCompileWhereADocumentFirstReachesThem) {
  // The pattern "(" has an unclosed group and cannot compile. It stands in the second clause, so
  // the first clause decides whether it is reached.
  const Document bad{{"a", i32(1)}, {"b", doc({{"$regex", str("(")}})}};
  EXPECT_TRUE(find("rx", bad).empty());
  put("rx", {{"_id", i32(1)}, {"a", i32(2)}, {"b", str("x")}});
  EXPECT_TRUE(find("rx", bad).empty());  // the first clause decides alone
  // Here a is 1, so the first clause passes and the broken pattern is finally needed.
  put("rx", {{"_id", i32(2)}, {"a", i32(1)}, {"b", str("x")}});
  auto failed = find_matching(storage(), "db", "rx", bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StorageErrorKind::QueryUnsupported);

  // Odd numbers from 3 to 39 give 19 documents with "X1" and even ones from 4 to 38 give 18 with
  // "y". With the two "x" documents above, the case-insensitive ^x matches 19 + 2 = 21.
  for (int i = 3; i < 40; ++i) put("rx", {{"_id", i32(i)}, {"b", str(i % 2 ? "X1" : "y")}});
  const Document good{{"b", doc({{"$regex", str("^x")}, {"$options", str("i")}})}};
  EXPECT_EQ(find("rx", good).size(), 21u);
  EXPECT_EQ(*count_matching(storage(), "db", "rx", good), 21u);
  // A regex inside $in matches as a pattern beside plain values: 18 documents with "y" plus the
  // two equal to "x" make 20. "X1" matches neither, since no option ignores case here.
  const Document in_list{{"b", doc({{"$in", arr({Value(core::Regex{"^y", ""}), str("x")})}})}};
  EXPECT_EQ(find("rx", in_list).size(), 20u);
}

// The values cover a string and its own prefix, a null, a missing field and a duplicate. Missing
// and null tie, as do the two "ab" documents, so their relative order shows whether the sort is
// stable.
TEST_F(FindTest, SortOrdersDescendingAsTheExactReverse) {
  put("c", {{"_id", i32(1)}, {"a", str("ab")}});
  put("c", {{"_id", i32(2)}, {"a", str("abc")}});
  put("c", {{"_id", i32(3)}});
  put("c", {{"_id", i32(4)}, {"a", Value()}});
  put("c", {{"_id", i32(5)}, {"a", str("ab")}});
  const Document up{{"a", i32(1)}};
  const Document down{{"a", i32(-1)}};
  EXPECT_EQ(field_of(find("c", {}, &up), "_id"), (std::vector<Value>{i32(3), i32(4), i32(1), i32(5), i32(2)}));
  // Ties keep their read order in both directions.
  EXPECT_EQ(field_of(find("c", {}, &down), "_id"), (std::vector<Value>{i32(2), i32(1), i32(5), i32(3), i32(4)}));
  add_index("c", "a_-1", {{"a", i32(-1)}});
  const Document f{{"a", doc({{"$gte", str("a")}})}};
  EXPECT_EQ(field_of(find("c", f, &down), "_id"), (std::vector<Value>{i32(2), i32(1), i32(5)}));
}

// Sorting by a would give 2, 1, so the order 1, 2 proves the sort was dropped. One bad field is
// enough to drop all of it: the valid a: 1 has no effect beside b: "x".
TEST_F(FindTest, UnusableSortsKeepReadOrder) {
  put("c", {{"_id", i32(1)}, {"a", i32(2)}});
  put("c", {{"_id", i32(2)}, {"a", i32(1)}});
  for (const Document& sort : {Document{{"a", i32(1)}, {"b", str("x")}}, Document{{"a", i32(2)}},
                               Document{{"a", dbl(0.5)}}, Document{{"$natural", i32(-1)}}}) {
    EXPECT_EQ(field_of(find("c", {}, &sort), "_id"), (std::vector<Value>{i32(1), i32(2)}));
  }
  // A fractional direction counts by its whole part: 1.5 acts as 1 and sorts ascending, whereas
  // 0.5 above becomes 0 and is no direction.
  const Document half{{"a", dbl(1.5)}};
  EXPECT_EQ(field_of(find("c", {}, &half), "_id"), (std::vector<Value>{i32(2), i32(1)}));
}

// A symbol can be stored and returned, but it has no sort key. Only the sorted find fails; the
// same collection reads normally without a sort.
TEST_F(FindTest, SortValueWithoutKeyIsUnsupportedValue) {
  put("c", {{"_id", i32(1)}, {"a", Value(core::Symbol{"s"})}});
  const Document sort{{"a", i32(1)}};
  auto found = find_matching_with(storage(), "db", "c", {}, &sort, nullptr);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind(), StorageErrorKind::UnsupportedValue);
  EXPECT_TRUE(find_matching(storage(), "db", "c", {}));
}

// The documents are filed out of _id order and one lacks a, so the results reveal which index was
// walked and what it leaves out.
TEST_F(FindTest, Hints) {
  add_index("c", "a_1", {{"a", i32(1)}}, {{"sparse", Value(true)}});
  put("c", {{"_id", i32(3)}, {"a", i32(9)}});
  put("c", {{"_id", i32(1)}});
  put("c", {{"_id", i32(2)}, {"a", i32(4)}});
  // The natural hint changes the route and not the answer: the filter on _id still selects its one
  // document.
  const HintSpec natural = std::string("$natural");
  EXPECT_EQ(field_of(find("c", {{"_id", i32(1)}}, nullptr, &natural), "_id"),
            (std::vector<Value>{i32(1)}));
  // A requested sort still holds under a hint, here descending over an index hinted as ascending.
  const HintSpec id = Document{{"_id", i32(1)}};
  const Document down{{"_id", i32(-1)}};
  EXPECT_EQ(field_of(find("c", {}, &down, &id), "_id"), (std::vector<Value>{i32(3), i32(2), i32(1)}));
  // Forcing the sparse index drops _id 1, which has no a and so no entry, even though the empty
  // filter matches it. The rest come in key order: a = 4 is _id 2, then a = 9 is _id 3.
  const HintSpec sparse = std::string("a_1");
  EXPECT_EQ(field_of(find("c", {}, nullptr, &sparse), "_id"), (std::vector<Value>{i32(2), i32(3)}));
  const HintSpec by_pattern = Document{{"a", i32(1)}};
  EXPECT_EQ(find("c", {}, nullptr, &by_pattern).size(), 2u);

  // Index names are compared with case, and an unknown hint is an error, not a fallback to a scan.
  const HintSpec wrong_case = std::string("A_1");
  auto bad = find_matching_with(storage(), "db", "c", {}, nullptr, &wrong_case);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "hint \"A_1\" does not correspond to an existing index");
  // The direction is part of the pattern, so -1 does not find the ascending _id index. The message
  // prints the typed form of the document.
  const HintSpec minus = Document{{"_id", i32(-1)}};
  auto bad_pattern = find_matching_with(storage(), "db", "c", {}, nullptr, &minus);
  ASSERT_FALSE(bad_pattern);
  EXPECT_EQ(bad_pattern.error().display(),
            "hint Document({\"_id\": Int32(-1)}) does not correspond to an existing index");
}

// Explain needs no documents here: the plans follow from the filter and the registered indexes
// alone.
TEST_F(FindTest, ExplainReportsTheRouteThatRuns) {
  add_index("c", "a_1", {{"a", i32(1)}});
  add_index("c", "s_1", {{"s", i32(1)}}, {{"sparse", Value(true)}});
  EXPECT_EQ(explain("c", {}), (Document{{"kind", str("COLLSCAN")}}));
  // An extra top-level operator, even a mere $comment, is enough to turn the indexed equality on a
  // into a scan.
  EXPECT_EQ(explain("c", {{"a", i32(1)}, {"$comment", str("x")}}),
            (Document{{"kind", str("COLLSCAN")}}));
  const Document id_plan{{"kind", str("IXSCAN")}, {"index_name", str("_id_")},
                         {"key_pattern", doc({{"_id", i32(1)}})}, {"direction", str("forward")}};
  EXPECT_EQ(explain("c", {{"_id", i32(5)}}), id_plan);
  // An empty $in can match nothing, yet it is still reported as a lookup through the _id index.
  EXPECT_EQ(explain("c", {{"_id", doc({{"$in", arr({})}})}}), id_plan);
  const Document a_plan{{"kind", str("IXSCAN")}, {"index_name", str("a_1")},
                        {"key_pattern", doc({{"a", i32(1)}})}, {"direction", str("forward")}};
  EXPECT_EQ(explain("c", {{"a", i32(5)}}), a_plan);
  EXPECT_EQ(explain("c", {{"a", doc({{"$gte", i32(2)}, {"$lt", i32(9)}})}}), a_plan);
  EXPECT_EQ(explain("c", {{"a", doc({{"$ne", i32(5)}})}}), (Document{{"kind", str("COLLSCAN")}}));
  // Routes that could miss a match are not taken, and explain says so.
  EXPECT_EQ(explain("c", {{"a", doc({{"$in", arr({i32(1)})}, {"$gt", i32(0)}})}}),
            (Document{{"kind", str("COLLSCAN")}}));
  // The index on s is sparse and has no entries for documents without s, but equality with null
  // also matches a missing field, so using it would lose those documents.
  EXPECT_EQ(explain("c", {{"s", Value()}}), (Document{{"kind", str("COLLSCAN")}}));
  EXPECT_EQ(explain("c", {{"a", doc({{"$gt", arr({i32(1)})}})}}),
            (Document{{"kind", str("COLLSCAN")}}));
  // A symbol cannot serve as an _id key, so planning itself fails, before any document is read.
  auto symbol = explain_plan(storage(), "db", "c", {{"_id", Value(core::Symbol{"s"})}});
  ASSERT_FALSE(symbol);
  EXPECT_EQ(symbol.error().kind(), StorageErrorKind::UnsupportedId);
}

TEST_F(FindTest, IdLookupsAndCounts) {
  put("c", {{"_id", i32(3)}, {"a", i32(1)}});
  put("c", {{"_id", i32(1)}, {"a", i32(2)}});
  // The list names 3 twice and 3 was filed first, yet each document comes back once and in _id
  // order, which shows that neither the list nor the insertion order decides.
  EXPECT_EQ(field_of(find("c", {{"_id", doc({{"$in", arr({i32(3), i32(1), i32(3)})}})}}), "_id"),
            (std::vector<Value>{i32(1), i32(3)}));
  EXPECT_TRUE(find("c", {{"_id", i32(7)}}).empty());
  auto all = count_matching(storage(), "db", "c", {});
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, 2u);
  auto some = count_matching(storage(), "db", "c", {{"a", doc({{"$gt", i32(1)}})}});
  ASSERT_TRUE(some);
  EXPECT_EQ(*some, 1u);
}

// Results with indexes of every kind equal those without any index: as sets,
// and in order under a sort.
TEST_F(FindTest, IndexesNeverChangeResults) {
  struct Kind {
    Document key;
    Document options;
  };
  // The kinds cover both directions, compound keys in either field order, a dotted path, and two
  // indexes that leave documents out. For the partial one, a filter that does not imply b >= 2
  // must not rely on it alone.
  const std::vector<Kind> kinds = {
      {{{"a", i32(1)}}, {}},
      {{{"a", i32(-1)}}, {}},
      {{{"a", i32(1)}, {"b", i32(-1)}}, {}},
      {{{"b", i32(1)}, {"a", i32(1)}}, {}},
      {{{"a.x", i32(1)}}, {}},
      {{{"a", i32(1)}, {"b", i32(1)}}, {{"sparse", Value(true)}}},
      {{{"a", i32(1)}}, {{"partialFilterExpression", doc({{"b", doc({{"$gte", i32(2)}})}})}}},
  };
  std::mt19937 rng(7);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  // The pool is kept small so that filters hit often. It mixes equal numbers of different types,
  // strings that are prefixes of one another, null, arrays that give several keys, and documents
  // reachable through a.x.
  const std::vector<Value> pool = {i32(1),     i32(2),   dbl(2.0),  i32(3),  str("ab"),
                                   str("abc"), Value(),  arr({i32(1), i32(3)}),
                                   doc({{"x", i32(2)}}), arr({doc({{"x", i32(1)}}), doc({{"y", i32(1)}})})};
  std::vector<Document> docs;
  for (int i = 0; i < 60; ++i) {
    Document d{{"_id", i32(i)}};
    // Each field is absent in about one document of four, which exercises missing values in the
    // sparse and partial indexes.
    if (pick(4)) d.append("a", pool[pick(pool.size())]);
    if (pick(4)) d.append("b", pool[pick(pool.size())]);
    docs.push_back(d);
  }
  // The "plain" collection has no index registered and serves as the reference. All collections
  // receive the documents in the same order, so ties under a sort must resolve alike.
  for (const Document& d : docs) put("plain", d);
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const std::string coll = "k" + std::to_string(k);
    add_index(coll, "i", kinds[k].key, kinds[k].options);
    for (const Document& d : docs) put(coll, d);
  }
  const std::vector<std::string> paths = {"a", "b", "a.x"};
  const std::vector<std::string> ops = {"$gt", "$gte", "$lt", "$lte", "$eq"};
  const std::vector<Document> sorts = {{{"a", i32(1)}}, {{"a", i32(-1)}}, {{"b", i32(1)}, {"a", i32(-1)}}};
  for (int round = 0; round < 150; ++round) {
    Document filter;
    for (std::size_t n = 1 + pick(2); n > 0; --n) {
      const std::string& path = paths[pick(paths.size())];
      switch (pick(4)) {
        case 0: filter.insert(path, pool[pick(pool.size())]); break;
        case 1: filter.insert(path, doc({{ops[pick(ops.size())], pool[pick(pool.size())]}})); break;
        case 2:
          filter.insert(path, doc({{"$gte", pool[pick(pool.size())]}, {"$lte", pool[pick(pool.size())]}}));
          break;
        default: filter.insert(path, doc({{"$in", arr({pool[pick(pool.size())], pool[pick(pool.size())]})}}));
      }
    }
    // Odd rounds use a sort and compare the exact order. Even rounds have none, and since an index
    // may then return documents in its own order, both sides are put in byte order before
    // comparing.
    const Document* sort = round % 2 ? &sorts[pick(sorts.size())] : nullptr;
    auto expected = find_matching_with(storage(), "db", "plain", filter, sort, nullptr);
    ASSERT_TRUE(expected);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      const std::string coll = "k" + std::to_string(k);
      auto got = find_matching_with(storage(), "db", coll, filter, sort, nullptr);
      ASSERT_TRUE(got) << got.error().display();
      auto want = *expected;
      auto have = *got;
      if (sort == nullptr) {
        std::sort(want.begin(), want.end());
        std::sort(have.begin(), have.end());
      }
      EXPECT_EQ(have, want) << "index " << k << " filter " << core::debug_text(filter);
      auto counted = count_matching(storage(), "db", coll, filter);
      ASSERT_TRUE(counted);
      EXPECT_EQ(*counted, want.size());
    }
  }
}

// Equality on values that share index keys with values the matcher holds
// unequal: an index finds the same documents, in the same order, as a scan.
TEST_F(FindTest, EqualityOnSharedKeysFindsWhatAScanFinds) {
  // From 2^53 upward a double can no longer hold every integer. Near 2^60 = 1152921504606846976
  // doubles are 256 apart, so the integer 1152921504606847000, which is 24 higher, rounds to the
  // same double although the values differ.
  const std::int64_t two53 = std::int64_t{1} << 53;
  const std::vector<Value> values = {
      i32(5),    i64(5),        dbl(5.0),   dec("5.0"),  dbl(0.1),      dec("0.1"),
      i32(0),    dbl(-0.0),     dec("-0"),  i64(two53),  dbl(static_cast<double>(two53)),
      i64(1152921504606847000), dbl(1152921504606846976.0), nan_value(), str("ab"),
      Value(core::JavaScriptCode{"ab"}),    Value(),    Value(true), oid(1),
      Value(core::DateTime{5})};
  add_index("asc", "i", {{"a", i32(1)}});
  add_index("desc", "i", {{"a", i32(-1)}});
  // Each value is filed twice, under i and 100 + i, so that the order among documents with one
  // index key is tested as well. The document with _id -1 has no a and checks what null equality
  // finds.
  for (const std::string coll : {"scan", "asc", "desc"}) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      put(coll, {{"_id", i32(static_cast<std::int32_t>(i))}, {"a", values[i]}});
      put(coll, {{"_id", i32(static_cast<std::int32_t>(100 + i))}, {"a", values[i]}});
    }
    put(coll, {{"_id", i32(-1)}});
  }
  for (const Value& operand : values) {
    const Document filter{{"a", operand}};
    // JavaScript code as an operand is undecided against other kinds.
    auto expected = find_matching(storage(), "db", "scan", filter);
    // An operand the scan rejects must be rejected through the index too, so success or failure is
    // compared before the contents. No sorting is done here, because the order has to agree.
    for (const std::string coll : {"asc", "desc"}) {
      auto got = find_matching(storage(), "db", coll, filter);
      ASSERT_EQ(got.has_value(), expected.has_value()) << coll << " " << core::debug_text(filter);
      if (got) {
        EXPECT_EQ(*got, *expected) << coll << " " << core::debug_text(filter);
      }
    }
  }
}

}  // namespace
}  // namespace orvandel::storage
