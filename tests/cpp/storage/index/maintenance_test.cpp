// Index maintenance: entries follow inserts, replaces and deletes; only the
// entries that differ change; the multikey mark is written once.
#include "storage/index/maintenance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "core/bson/text.hpp"
#include "core/sortkey.hpp"
#include "storage/common/row_batches.hpp"
#include "storage/index/keys.hpp"
#include "tests/cpp/core/value_builders.hpp"
#include "tests/cpp/storage/index/index_fixture.hpp"
#include "tests/cpp/storage/support/disk_trip.hpp"

namespace orvandel::storage {
namespace {

using namespace core::testing_values;
using core::Document;
using core::Value;
using testing::plain_index;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Every test starts with one index, a_1 on a, in db.c. The helpers read the specs from the catalog
// on each call, so an index that a test adds later is picked up by the next insert or replace.
class IndexMaintenance : public testing::IndexTablesTest {
 protected:
  void SetUp() override {
    // The base must run first: it opens the session and creates the tables that add_index writes
    // to.
    IndexTablesTest::SetUp();
    add_index("db", "c", "a_1", {{"a", i32(1)}});
  }

  void insert(const Document& doc, RecordId rid) {
    auto specs = write_specs("db", "c");
    // The same DocumentKeys serves the entries and the multikey mark, so both steps work from one
    // document and one list of specs.
    DocumentKeys keys(doc, specs);
    ASSERT_TRUE(insert_index_entries(session(), "db", "c", keys, rid));
    auto scope = catalog_scope();
    ASSERT_TRUE(mark_multikey(session(), scope, "db", "c", keys));
  }

  // Replace as the by-id write does; returns the changes applied.
  IndexKeyChanges replace(const Document& old_doc, const Document& new_doc, RecordId rid) {
    auto specs = write_specs("db", "c");
    DocumentKeys new_keys(new_doc, specs);
    // Both lists are worked out before anything is written, from the old document and the keys of
    // the new one.
    auto changes = index_key_changes(old_doc, new_keys, rid);
    EXPECT_TRUE(changes);
    if (!changes) return {};
    // Additions go in before removals. An entry in both lists would end up deleted, so this order
    // relies on the lists having nothing in common.
    EXPECT_TRUE(insert_entry_keys(session(), "db", "c", changes->add));
    EXPECT_TRUE(remove_entry_keys(session(), "db", "c", changes->remove));
    auto scope = catalog_scope();
    EXPECT_TRUE(mark_multikey(session(), scope, "db", "c", new_keys));
    return std::move(*changes);
  }

  // The entries a document should have in one index.
  Entries expected(const std::string& index, const Document& doc, RecordId rid) {
    // Keys are computed straight from each spec with index_entry_keys, not through DocumentKeys or
    // the table, so they can be held against what maintenance stored. An index missing from the
    // catalog gives an empty list.
    Entries out;
    for (const IndexWriteSpec& spec : write_specs("db", "c")) {
      if (spec.name != index) continue;
      auto keys = index_entry_keys(doc, spec, rid);
      EXPECT_TRUE(keys);
      for (auto& k : *keys) out.emplace_back(index, k);
    }
    // Keys come out in the order of the document's values, while the table returns them in byte
    // order, so they are sorted to match entries().
    std::sort(out.begin(), out.end());
    return out;
  }

  // Reads the stored catalog row rather than a loaded spec. A mark that is absent, false or not a
  // boolean counts as not set.
  bool multikey_marked(std::string_view name) {
    const Document options = stored_options("db", "c", name);
    const core::Value* v = options.get("multikey");
    return v != nullptr && v->is<bool>() && v->get<bool>();
  }
};

TEST_F(IndexMaintenance, InsertWritesEveryIndexAndDeleteRemovesThem) {
  add_index("db", "c", "b_-1", {{"b", i32(-1)}});
  const Document d{{"a", i32(1)}, {"b", str("x")}};
  insert(d, 7);
  // a_1 sorts before b_-1, so appending the second index's entries keeps the order of the table.
  Entries want = expected("a_1", d, 7);
  for (auto& e : expected("b_-1", d, 7)) want.push_back(e);
  EXPECT_EQ(entries("db", "c"), want);

  // Removal is given the document, not its keys, and works out again which entries to delete. It
  // must therefore get the same document, specs and record id that were inserted.
  ASSERT_TRUE(remove_index_entries(session(), "db", "c", d, write_specs("db", "c"), 7));
  EXPECT_TRUE(entries("db", "c").empty());
  // Removing entries that are already gone is no error.
  EXPECT_TRUE(remove_index_entries(session(), "db", "c", d, write_specs("db", "c"), 7));
}

TEST_F(IndexMaintenance, NoIndexesWritesNothing) {
  const Document a1{{"a", i32(1)}};
  const std::vector<IndexWriteSpec> none;
  DocumentKeys keys(a1, none);
  ASSERT_TRUE(insert_index_entries(session(), "db", "none", keys, 1));
  EXPECT_TRUE(entries("db", "none").empty());
}

// The old keys are 1, 2 and [1, 2], the new ones 2, 3 and [2, 3]. Only 2 is in both, so two
// entries are added, two are removed and one is left alone.
TEST_F(IndexMaintenance, ReplaceTouchesOnlyTheEntriesThatDiffer) {
  const Document old_doc{{"a", arr({i32(1), i32(2)})}};
  const Document new_doc{{"a", arr({i32(2), i32(3)})}};
  insert(old_doc, 4);
  const IndexKeyChanges changes = replace(old_doc, new_doc, 4);
  // The lists are sorted before comparing, so the test does not depend on the order in which
  // changes are reported.
  auto names = [](const std::vector<EntryChange>& list) {
    std::vector<std::string> keys;
    for (const auto& c : list) keys.push_back(c.entry_key);
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  const IndexWriteSpec spec = plain_index("a_1", {{"a", i32(1)}});
  auto key_of = [&](const Value& v) {
    // With one ascending field the raw key is just the value's sort key; 4 is the record id used
    // throughout this test.
    return index_entry_key(*core::encode_sort_key_dir(v, 1), 4);
  };
  std::vector<std::string> add{key_of(i32(3)), key_of(arr({i32(2), i32(3)}))};
  std::vector<std::string> remove{key_of(i32(1)), key_of(arr({i32(1), i32(2)}))};
  std::sort(add.begin(), add.end());
  std::sort(remove.begin(), remove.end());
  EXPECT_EQ(names(changes.add), add);
  EXPECT_EQ(names(changes.remove), remove);
  EXPECT_EQ(entries("db", "c"), expected("a_1", new_doc, 4));
}

// Only z differs and no index reads it, so both lists stay empty.
TEST_F(IndexMaintenance, UnindexedChangesProduceNoEntryChanges) {
  const Document old_doc{{"a", i32(1)}, {"z", i32(1)}};
  const Document new_doc{{"a", i32(1)}, {"z", i32(2)}};
  insert(old_doc, 1);
  const IndexKeyChanges changes = replace(old_doc, new_doc, 1);
  EXPECT_TRUE(changes.add.empty());
  EXPECT_TRUE(changes.remove.empty());
}

// The changes of an update equal the difference of the full key sets, for
// changes at, above, below and beside every kind of indexed input.
TEST_F(IndexMaintenance, ChangesEqualTheDifferenceOfTheFullKeySets) {
  add_index("db", "c", "ab", {{"a.b", i32(1)}});
  add_index("db", "c", "c_de", {{"c", i32(1)}, {"d.e", i32(-1)}});
  // A document is in this index if p is above 0 or q.r is 1, so its entries can change through
  // fields that are not in its key.
  add_index("db", "c", "x_partial", {{"x", i32(1)}},
            {{"partialFilterExpression",
              doc({{"$or", arr({doc({{"p", doc({{"$gt", i32(0)}})}}),
                                doc({{"q.r", i32(1)}})})}})}});
  add_index("db", "c", "s_sparse", {{"s", i32(1)}}, {{"sparse", Value(true)}});
  add_index("db", "c", "geo", {{"loc", str("2dsphere")}});
  const Value point = doc({{"type", str("Point")}, {"coordinates", arr({dbl(1), dbl(2)})}});
  const Value other = doc({{"type", str("Point")}, {"coordinates", arr({dbl(3), dbl(4)})}});
  // The base has no s and no q: the sparse index starts without an entry for it, and the partial
  // index takes it through p.
  const Document base{{"a", doc({{"b", i32(1)}})}, {"c", i32(1)}, {"d", doc({{"e", i32(5)}})},
                      {"x", i32(1)}, {"p", i32(1)}, {"loc", point}, {"n", i32(0)}};
  // Gives the base with one top-level field set, or dropped when there is no value, so each
  // version differs from the base in one place.
  auto with = [&](std::string_view name, std::optional<Value> value) {
    Document out = base;
    if (value) {
      out.insert(std::string(name), *value);
    } else {
      out.remove(name);
    }
    return out;
  };
  // A changed input need not change a key: c as 1.0 encodes like c as 1, so moving between the two
  // must report nothing, and the same goes for the extra z beside a.b.
  const std::vector<Document> versions{
      with("n", i32(1)),                                   // beside every index
      with("a", doc({{"b", i32(2)}})),                     // the indexed path
      with("a", doc({{"b", i32(1)}, {"z", i32(0)}})),      // beside it, same prefix
      with("a", doc({{"b", doc({{"x", i32(1)}})}})),       // below it
      with("a", arr({doc({{"b", i32(1)}}), doc({{"b", i32(2)}})})),
      with("a", std::nullopt),
      with("c", dbl(1)),                                   // same number, other type
      with("d", doc({{"e", i32(6)}})),
      with("p", i32(0)),                                   // out of the partial index
      with("q", doc({{"r", i32(1)}})),                     // in by the other clause
      with("s", i32(1)),                                   // into the sparse index
      with("loc", other),
  };
  // The full key set over all indexes, worked out without index_key_changes. It is sorted because
  // set_difference needs sorted ranges, and its record id 3 must match the one passed to
  // index_key_changes below.
  auto all_keys = [&](const Document& d) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const IndexWriteSpec& spec : write_specs("db", "c")) {
      auto keys = index_entry_keys(d, spec, 3);
      EXPECT_TRUE(keys);
      for (auto& k : *keys) out.emplace_back(spec.name, k);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  auto sorted = [](const std::vector<EntryChange>& list) {
    Entries out;
    for (const EntryChange& c : list) out.emplace_back(c.index, c.entry_key);
    std::sort(out.begin(), out.end());
    return out;
  };
  // The 12 versions give 144 ordered pairs, so each change is tried in both directions. A version
  // paired with itself must give no changes.
  for (const Document& from : versions) {
    for (const Document& to : versions) {
      const Entries before = all_keys(from);
      const Entries after = all_keys(to);
      Entries add, remove;
      // Entries only in the new set must be added; the reverse difference below gives those to
      // remove.
      std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                          std::back_inserter(add));
      std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                          std::back_inserter(remove));
      const auto specs = write_specs("db", "c");
      DocumentKeys to_keys(to, specs);
      auto changes = index_key_changes(from, to_keys, 3);
      ASSERT_TRUE(changes);
      EXPECT_EQ(sorted(changes->add), add) << core::debug_text(from) << core::debug_text(to);
      EXPECT_EQ(sorted(changes->remove), remove) << core::debug_text(from) << core::debug_text(to);
    }
  }
}

// Between the two documents only z changes its value; the fields also stand in another order,
// which must not count. A true result means the index's keys cannot have changed, so false is the
// answer whenever that is not certain.
TEST(IndexInputs, OnlyBoundedSpecsSkipTheirKeys) {
  const Document before{{"a", doc({{"b", i32(1)}})}, {"f", i32(1)}, {"z", i32(1)}};
  const Document after{{"z", i32(2)}, {"f", i32(1)}, {"a", doc({{"b", i32(1)}})}};
  EXPECT_TRUE(plain_index("ab", {{"a.b", i32(1)}}).inputs_unchanged(before, after));
  EXPECT_FALSE(plain_index("z", {{"z", i32(1)}}).inputs_unchanged(before, after));
  // An index on f, which does not change, so the result depends on the fields its filter reads.
  auto partial = [](Document filter) {
    return IndexWriteSpec::from_spec(
        IndexSpec{"f", {{"f", i32(1)}}, {{"partialFilterExpression", Value(std::move(filter))}}});
  };
  // The filter is followed into $and and $nor: a.b is the same in both documents, while z is not.
  EXPECT_TRUE(partial({{"$and", arr({doc({{"a.b", i32(1)}})})}}).inputs_unchanged(before, after));
  EXPECT_FALSE(partial({{"$nor", arr({doc({{"z", i32(1)}})})}}).inputs_unchanged(before, after));
  // A clause that may read any field leaves the inputs unbounded.
  EXPECT_FALSE(partial({{"$expr", doc({{"$eq", arr({str("$f"), i32(1)})}})}})
                   .inputs_unchanged(before, after));
  // A wildcard pattern names no fixed path, so its inputs cannot be bounded.
  EXPECT_FALSE(plain_index("all", {{"$**", i32(1)}}).inputs_unchanged(before, after));
  // Same value, other type or bits: not the same input.
  EXPECT_FALSE(plain_index("f", {{"f", i32(1)}})
                   .inputs_unchanged(before, Document{{"f", dbl(1)}, {"a", doc({{"b", i32(1)}})}}));
}

TEST_F(IndexMaintenance, PartialFilterMovesTheDocumentInAndOut) {
  // The filter reads on, which is not a key field, so flipping it moves the document in or out
  // while its key in p stays the same.
  add_index("db", "c", "p", {{"b", i32(1)}}, {{"partialFilterExpression", doc({{"on", Value(true)}})}});
  const Document off{{"b", i32(1)}, {"on", Value(false)}};
  const Document on{{"b", i32(1)}, {"on", Value(true)}};
  insert(off, 2);
  EXPECT_TRUE(expected("p", off, 2).empty());
  replace(off, on, 2);
  Entries want = expected("a_1", on, 2);
  for (auto& e : expected("p", on, 2)) want.push_back(e);
  // One entry in p, and one in a_1 under null, since the document has no a. The a_1 entry is the
  // same before and after each replace.
  EXPECT_EQ(want.size(), 2u);
  EXPECT_EQ(entries("db", "c"), want);
  replace(on, off, 2);
  EXPECT_EQ(entries("db", "c"), expected("a_1", off, 2));
}

TEST_F(IndexMaintenance, MultikeyIsMarkedOnceAndNeverCleared) {
  insert({{"a", i32(1)}}, 1);
  EXPECT_FALSE(multikey_marked("a_1"));
  // The first array in a sets the mark. It joins the options already stored, so the entryFormat
  // written by add_index has to survive.
  insert({{"a", arr({i32(1), i32(2)})}}, 2);
  const Document marked = stored_options("db", "c", "a_1");
  EXPECT_TRUE(core::identical(marked, Document{{"entryFormat", i32(2)}, {"multikey", Value(true)}}));
  // Another array finds the mark already set and leaves the options as they were.
  insert({{"a", arr({i32(3)})}}, 3);
  EXPECT_TRUE(core::identical(stored_options("db", "c", "a_1"), marked));
  // Deleting the document that set the mark does not take it away.
  ASSERT_TRUE(remove_index_entries(session(), "db", "c", {{"a", arr({i32(1), i32(2)})}},
                                   write_specs("db", "c"), 2));
  EXPECT_TRUE(multikey_marked("a_1"));
}

TEST_F(IndexMaintenance, MultikeyRewritesAFalseMarkAndANonDocumentOptions) {
  add_index("db", "c", "f", {{"f", i32(1)}}, {{"multikey", Value(false)}, {"sparse", Value(true)}});
  {
    auto scope = catalog_scope();
    // Written directly because add_index always stores options as a document, and this row needs a
    // number in their place.
    ASSERT_TRUE(write_index_catalog_row(session(), scope, "db", "c", "g",
                                        {{"key", doc({{"g", i32(1)}})}, {"options", i32(5)}}));
  }
  // One insert reaches both indexes. For f the false mark turns true and the other options stay;
  // for g the number gives way to a document holding just the mark.
  insert({{"f", arr({i32(1)})}, {"g", arr({i32(1)})}}, 1);
  EXPECT_TRUE(core::identical(
      stored_options("db", "c", "f"),
      Document{{"multikey", Value(true)}, {"sparse", Value(true)}, {"entryFormat", i32(2)}}));
  EXPECT_TRUE(core::identical(stored_options("db", "c", "g"), Document{{"multikey", Value(true)}}));
}

// The document has no t and does not match the filter, so it gets no entry in s. The mark looks
// only at the key fields and the document, so it can be set on an index that holds nothing.
TEST_F(IndexMaintenance, MultikeyTestIgnoresPartialFilterAndSparse) {
  add_index("db", "c", "s", {{"s", i32(1)}, {"t", i32(1)}},
            {{"sparse", Value(true)}, {"partialFilterExpression", doc({{"never", i32(1)}})}});
  insert({{"s", arr({i32(1)})}}, 1);
  EXPECT_TRUE(multikey_marked("s"));
  EXPECT_TRUE(expected("s", {{"s", arr({i32(1)})}}, 1).empty());
}

TEST_F(IndexMaintenance, MultikeyOfADroppedIndexIsSkipped) {
  auto specs = write_specs("db", "c");
  // This spec has no catalog row, as when an index is dropped after its specs were loaded. Marking
  // must pass over it without an error and still mark a_1.
  specs.push_back(plain_index("gone", {{"a", i32(1)}}));
  const Document empty_array{{"a", arr({})}};
  auto scope = catalog_scope();
  EXPECT_TRUE(mark_multikey(session(), scope, "db", "c", DocumentKeys(empty_array, specs)));
  EXPECT_TRUE(multikey_marked("a_1"));
}

TEST_F(IndexMaintenance, KeyErrorsStopTheWrite) {
  auto specs = write_specs("db", "c");
  // Undefined has no sort key. Building the DocumentKeys gives no error of its own; the failure
  // comes back from the call that uses the keys.
  const Document undefined_a{{"a", Value(core::Undefined{})}};
  DocumentKeys keys(undefined_a, specs);
  auto bad = insert_index_entries(session(), "db", "c", keys, 1);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(StorageErrorKind::UnsupportedValue));
  // A fresh DocumentKeys, not yet used by an earlier call, so index_key_changes has to meet the
  // failure by itself. The old document is valid, so the error comes from the new one.
  DocumentKeys again(undefined_a, specs);
  auto changes = index_key_changes({{"a", i32(1)}}, again, 1);
  ASSERT_FALSE(changes);
  EXPECT_TRUE(changes.error().is(StorageErrorKind::UnsupportedValue));
}

// The entries and the multikey mark are written in the caller's transaction, so a rollback must
// undo both. If either were committed separately, the catalog and the entries could disagree.
TEST_F(IndexMaintenance, RolledBackWriteLeavesNoTrace) {
  ASSERT_TRUE(session().begin_transaction());
  insert({{"a", arr({i32(1)})}}, 1);
  // The session sees its own uncommitted rows: one entry for 1 and one for the array [1].
  EXPECT_EQ(entries("db", "c").size(), 2u);
  ASSERT_TRUE(session().rollback_transaction());
  EXPECT_TRUE(entries("db", "c").empty());
  EXPECT_FALSE(multikey_marked("a_1"));
}

TEST_F(IndexMaintenance, DropIndexEntriesRemovesOnlyThatIndex) {
  // The two neighbours a careless range delete would hit: an index whose name starts with a_1, and
  // an index of the same name in another collection.
  add_index("db", "c", "a_10", {{"a", i32(1)}});
  add_index("db", "c2", "a_1", {{"a", i32(1)}});
  // Each document gets an entry in a_1 and in a_10, six in all, so three must be left after the
  // drop.
  for (RecordId rid = 1; rid <= 3; ++rid) insert({{"a", i32(static_cast<int>(rid))}}, rid);
  const Document a1{{"a", i32(1)}};
  const auto c2_specs = write_specs("db", "c2");
  // The insert helper writes to collection c only, so the entry for c2 is made by hand.
  DocumentKeys keys(a1, c2_specs);
  ASSERT_TRUE(insert_index_entries(session(), "db", "c2", keys, 9));
  ASSERT_TRUE(drop_index_entries(session(), unguarded(), "db", "c", "a_1"));
  const Entries left = entries("db", "c");
  EXPECT_EQ(left.size(), 3u);
  for (const auto& e : left) EXPECT_EQ(e.first, "a_10");
  EXPECT_EQ(entries("db", "c2").size(), 1u);
  // A name without entries is a success, so a drop can be repeated.
  EXPECT_TRUE(drop_index_entries(session(), unguarded(), "db", "c", "nothing"));
}

// A build's entries in more than one batch by count and by bytes (entries
// of 300 KB fill a batch in four), and a guard that refuses at once: the
// first batch is refused, nothing is written and the guard has tripped.
TEST_F(IndexMaintenance, BuiltEntriesGoInAdmittedBatches) {
  // Both cases need three batches: the first splits by count into two full batches and 7 entries,
  // the second by size into 4, 4 and 1.
  struct Case {
    const char* name;
    std::size_t count;
    std::size_t key_bytes;
  };
  const Case cases[] = {
      {"many small", 2 * kRowsPerBatch + 7, 16},
      {"few large", 9, 300 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<core::Bytes> keys;
    for (std::size_t i = 0; i < c.count; ++i) {
      // Counting from 1000000 keeps the numbers equally long, so their text order is their numeric
      // order. The table then returns the entries in the order of keys, and they can be compared
      // one by one. The padding only sets the size, as the number comes first.
      std::string key = std::to_string(1000000 + i);
      key.resize(c.key_bytes, 'k');
      keys.push_back(std::move(key));
    }
    DiskSpaceGuard full(testing::reserve_on(home(), 1ULL << 50, 0));
    // The refused write comes first, while the index is still empty, so the check below shows that
    // not even one batch was stored.
    auto refused =
        write_built_entries(session(), {full, WriteClass::Call}, "db", "c", "b_1", keys);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(StorageErrorKind::DiskFull)) << refused.error().debug();
    EXPECT_TRUE(entries("db", "c").empty());

    auto written = write_built_entries(session(), unguarded(), "db", "c", "b_1", keys);
    ASSERT_TRUE(written) << written.error().display();
    const Entries stored = entries("db", "c");
    ASSERT_EQ(stored.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(stored[i], Entries::value_type("b_1", keys[i]));
    }
    // Clears the index for the next case, which again expects to start from an empty table and
    // counts every entry.
    ASSERT_TRUE(drop_index_entries(session(), unguarded(), "db", "c", "b_1"));
    EXPECT_TRUE(entries("db", "c").empty());
  }
}

// A build's entries and their removal count as a bulk write for their whole
// run, though each batch of small entries stays far below the bulk size,
// and stop counting when they return.
TEST_F(IndexMaintenance, BuiltAndRemovedEntriesCountAsBulkForTheirWholeRun) {
  std::vector<core::Bytes> keys;
  for (std::size_t i = 0; i < 2 * kRowsPerBatch + 7; ++i) keys.push_back(std::to_string(i));
  std::vector<bool> seen;
  // Called during the run, it records whether the connection reports a bulk transaction at that
  // moment.
  auto note = [&] { seen.push_back(connection().bulk_transactions_running()); };
  ASSERT_TRUE(write_built_entries(session(), unguarded(), "db", "c", "b_1", keys, note));
  EXPECT_FALSE(connection().bulk_transactions_running());
  // The packed db, collection and index name start the key of every row of this index, so the raw
  // cursor can compare them as plain bytes.
  auto prefix = wt::WtCursor::pack_strings({"db", "c", "b_1"});
  ASSERT_TRUE(prefix);
  auto reader = session().open_cursor(kIndexEntriesTable, "raw");
  ASSERT_TRUE(reader);
  ASSERT_TRUE(drain_raw_prefix(session(), unguarded(), *reader, *prefix, {}, note));
  EXPECT_FALSE(connection().bulk_transactions_running());
  // 2 * kRowsPerBatch + 7 entries make three batches. Three notes while writing and three while
  // removing give six, and each must have seen the bulk state.
  EXPECT_EQ(seen, std::vector<bool>(6, true));
  EXPECT_TRUE(entries("db", "c").empty());
}

// At open: the entries of an index without a catalog row go (a build or a
// drop cut short), whatever the names around them; an index with its row
// keeps its entries.
TEST_F(IndexMaintenance, OrphanEntriesGoAndIndexedOnesStay) {
  add_index("db", "c", "a_10", {{"a", i32(1)}});
  add_index("db", "c2", "b_1", {{"b", i32(1)}});
  // Writes entries without touching the catalog, which is how the test makes orphans. The keys are
  // plain text and not real index keys, since what decides is whether the index named in the row
  // has a catalog row.
  auto put = [&](std::string_view coll, std::string_view name, std::size_t count) {
    std::vector<core::Bytes> keys;
    for (std::size_t i = 0; i < count; ++i) keys.push_back("key" + std::to_string(i));
    ASSERT_TRUE(write_built_entries(session(), unguarded(), "db", coll, name, keys));
  };
  put("c", "a_1", 3);               // indexed
  put("c", "a_10", 2);              // indexed
  put("c", "a_2", kRowsPerBatch + 1);  // orphan, more than a batch
  put("c2", "a_1", 2);              // orphan: a_1 is c's, not c2's
  put("c2", "b_1", 1);              // indexed
  put("c3", "z", 1);                // orphan in a collection without indexes
  // In table order, kept and dropped indexes alternate: a_1 and a_10 of c stay, a_2 of c and a_1
  // of c2 go, b_1 of c2 stays and z of c3 goes. The sweep must go on past both kinds and take
  // collection and index name together.
  ASSERT_TRUE(drop_orphan_index_entries(session(), unguarded()));
  Entries c = entries("db", "c");
  // Three entries of a_1 and two of a_10.
  EXPECT_EQ(c.size(), 5u);
  for (const auto& e : c) EXPECT_TRUE(e.first == "a_1" || e.first == "a_10") << e.first;
  const Entries c2 = entries("db", "c2");
  ASSERT_EQ(c2.size(), 1u);
  EXPECT_EQ(c2.front().first, "b_1");
  EXPECT_TRUE(entries("db", "c3").empty());
}

}  // namespace
}  // namespace orvandel::storage
