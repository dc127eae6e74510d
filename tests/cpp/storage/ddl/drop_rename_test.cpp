// Dropping collections and databases and renaming collections on an open
// storage: which rows go, what a rename carries over, the refusals, the
// command entries, and what a failure part-way leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/row_batches.hpp"
#include "storage/common/tables.hpp"
#include "storage/ddl/collections.hpp"
#include "storage/ddl/pending.hpp"
#include "storage/ddl/steps.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/index/catalog.hpp"
#include "storage/query/find.hpp"
#include "storage/write/byid.hpp"
#include "tests/cpp/core/value_builders.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/child_process.hpp"
#include "tests/cpp/storage/support/disk_trip.hpp"
#include "tests/cpp/storage/support/test_transaction.hpp"
#include "wt/connection.hpp"

namespace orvandel::storage {
namespace {

using namespace core::testing_values;
using core::Document;
using core::Value;
using testing_support::encode;

// How many rows a namespace holds in each table it can have rows in.
struct NamespaceRows {
  std::size_t docs = 0;
  std::size_t natural_seq = 0;
  // Stays 0 for a collection filled through the API; put_natural_row adds to it so that a drop has
  // something to clear there.
  std::size_t natural = 0;
  std::size_t index_rows = 0;
  std::size_t index_entries = 0;
  // Kept apart from the row counts, so that leftover rows without a collection can be told from a
  // live collection.
  bool catalog = false;
  // Compares all six fields, so a default NamespaceRows{} states that a namespace has neither rows
  // nor a catalog row.
  bool operator==(const NamespaceRows&) const = default;
};

// GoogleTest prints both sides of a failed EXPECT_EQ through this operator.
std::ostream& operator<<(std::ostream& out, const NamespaceRows& rows) {
  return out << "{docs " << rows.docs << ", natural_seq " << rows.natural_seq << ", natural "
             << rows.natural << ", index_rows " << rows.index_rows << ", index_entries "
             << rows.index_entries << ", catalog " << rows.catalog << "}";
}

class DropRename : public testing_support::OpenStorage {
 protected:
  // Returns void because ASSERT_TRUE needs it. A failed assertion leaves this helper only; the
  // calling test goes on with the failure recorded.
  void insert(std::string_view db, std::string_view coll, const Document& doc) {
    auto inserted = insert_one(storage(), db, coll, encode(doc));
    ASSERT_TRUE(inserted) << inserted.error().display();
  }

  // A collection holding documents {_id: i, a: 10 * i} for i in `ids` (in
  // that order) and an index "a_1" on `a`.
  void fill(std::string_view db, std::string_view coll, std::vector<int> ids) {
    // One call per document, so the order of `ids` is the order of insertion. The index is created
    // afterwards and so is built over rows that already exist.
    for (int id : ids) insert(db, coll, {{"_id", i32(id)}, {"a", i32(10 * id)}});
    auto created = create_index(storage(), db, coll, "a_1", {{"a", i32(1)}}, {});
    ASSERT_TRUE(created && *created);
  }

  // A row of table:orvandel_natural, which no writer makes.
  void put_natural_row(std::string_view db, std::string_view coll) {
    auto s = session();
    orvandel::testing::TestTransaction transaction(s);
    auto cursor = s.open_cursor(kNaturalTable);
    ASSERT_TRUE(cursor);
    ASSERT_TRUE(cursor->set_key_ssq(db, coll, 7));
    cursor->set_value_u("x");
    ASSERT_TRUE(cursor->insert());
    transaction.commit();
  }

  // The tables have keys of different shapes, so the caller passes the getter. What the shapes
  // share is that database and collection come first, and nothing else of the key is looked at.
  template <class GetKey>
  std::size_t count_rows(std::string_view table, std::string_view db, std::string_view coll,
                         GetKey get_key) {
    auto s = session();
    auto cursor = s.open_cursor(table);
    if (!cursor) return 0;  // a shard table that was never made
    std::size_t n = 0;
    while (*cursor->next()) {
      auto key = get_key(*cursor);
      // Walks the whole table and compares both names exactly, so rows of "xy" are never counted
      // for "x".
      if (std::get<0>(*key) == db && std::get<1>(*key) == coll) ++n;
    }
    return n;
  }

  NamespaceRows rows(std::string_view db, std::string_view coll) {
    NamespaceRows out;
    // Documents are spread over several tables and the URI depends on the namespace, so only the
    // table that belongs to this name is searched. The other five values come from tables or calls
    // shared by all namespaces.
    out.docs = count_rows(doc_table_uri(db, coll), db, coll,
                          [](wt::WtCursor& c) { return c.get_key_ssq(); });
    out.natural_seq = count_rows(kNaturalSeqTable, db, coll,
                                 [](wt::WtCursor& c) { return c.get_key_ssu(); });
    out.natural =
        count_rows(kNaturalTable, db, coll, [](wt::WtCursor& c) { return c.get_key_ssq(); });
    out.index_rows =
        count_rows(kIndexesTable, db, coll, [](wt::WtCursor& c) { return c.get_key_sss(); });
    out.index_entries = count_rows(kIndexEntriesTable, db, coll,
                                   [](wt::WtCursor& c) { return c.get_key_sssu(); });
    out.catalog = *collection_exists(storage(), db, coll);
    return out;
  }

  // Decodes each document it returns, so it suits collections whose rows are all valid BSON. The
  // result keeps the order of the scan, which the rename tests compare.
  std::vector<Document> scanned(std::string_view db, std::string_view coll) {
    auto docs = scan_collection(storage(), db, coll);
    EXPECT_TRUE(docs) << docs.error().display();
    std::vector<Document> out;
    for (const auto& bytes : *docs) out.push_back(*core::decode_document(bytes));
    return out;
  }

  // Goes through the query path, not the raw rows, so it also shows whether a moved index still
  // answers.
  std::vector<Document> found(std::string_view db, std::string_view coll, const Document& filter) {
    auto docs = find_matching(storage(), db, coll, filter);
    EXPECT_TRUE(docs) << docs.error().display();
    std::vector<Document> out;
    if (docs) {
      for (const auto& bytes : *docs) out.push_back(*core::decode_document(bytes));
    }
    return out;
  }

  core::Bytes uuid_of(std::string_view db, std::string_view coll) {
    return *collection_uuid(storage(), db, coll);
  }

  // 0 for an empty oplog, so that commands_after(0) starts at entry 1.
  std::int64_t last_seq() {
    auto all = entries();
    return all.empty() ? 0 : all.back().first;
  }

  // The command entries after `from`, each as (seq, entry).
  std::vector<std::pair<std::int64_t, Document>> commands_after(std::int64_t from) {
    // Nothing is filtered by operation, so the size checks in the tests also catch an unexpected
    // insert or delete entry.
    return entries(from + 1);
  }

  // What fill() leaves: filled_rows(2) is 2 documents, 2 natural_seq rows, no natural rows, the
  // one index row of a_1, 2 index entries and a catalog row. The entries equal the documents
  // because `a` holds a single number in each.
  static NamespaceRows filled_rows(std::size_t docs) {
    return NamespaceRows{docs, docs, 0, 1, docs, true};
  }
};

// Binary subtype 4 is the BSON subtype for a UUID.
Value uuid_value(const core::Bytes& bytes) {
  return Value(core::Binary{4, bytes});
}

// The neighbours share a prefix with the dropped name: "xy" starts with the collection, "dx" with
// the database. A removal by key range that ran past the end of the exact name would reach them.
TEST_F(DropRename, DropRemovesEveryRowOfTheNamespaceAndNothingOfItsNeighbours) {
  fill("d", "x", {1, 2, 3});
  fill("d", "xy", {1, 2});
  fill("dx", "x", {1});
  put_natural_row("d", "x");
  put_natural_row("d", "xy");
  // Has to be read before the drop, which removes the catalog row that holds it.
  const core::Bytes uuid = uuid_of("d", "x");
  const std::int64_t before = last_seq();

  auto dropped = drop_collection(storage(), "d", "x");
  ASSERT_TRUE(dropped) << dropped.error().display();
  EXPECT_TRUE(*dropped);

  EXPECT_EQ(rows("d", "x"), NamespaceRows{});
  NamespaceRows neighbour = filled_rows(2);
  // The row put in by hand under d.xy must survive, so it is added to the usual counts.
  neighbour.natural = 1;
  EXPECT_EQ(rows("d", "xy"), neighbour);
  EXPECT_EQ(rows("dx", "x"), filled_rows(1));
  auto logged = commands_after(before);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(*logged[0].second.get("op"), str("c"));
  EXPECT_EQ(*logged[0].second.get("ns"), str("d.$cmd"));
  EXPECT_EQ(*logged[0].second.get("ui"), uuid_value(uuid));
  EXPECT_EQ(*logged[0].second.get("o"), doc({{"drop", str("x")}}));

  // The name is free again: a new collection under it starts empty.
  insert("d", "x", {{"_id", i32(9)}});
  EXPECT_EQ(scanned("d", "x"), (std::vector<Document>{{{"_id", i32(9)}}}));
}

TEST_F(DropRename, DropWithoutCatalogRowClearsLeftoverRowsAndLogsNothing) {
  fill("d", "ghost", {1, 2});
  {
    auto scope = catalog_scope();
    auto s = session();
    orvandel::testing::TestTransaction transaction(s);
    // Takes away the catalog row alone; documents, index row and entries stay behind as leftovers
    // of no collection.
    ASSERT_TRUE(remove_collection_row(s, scope, "d", "ghost"));
    transaction.commit();
  }
  const std::int64_t before = last_seq();
  auto dropped = drop_collection(storage(), "d", "ghost");
  ASSERT_TRUE(dropped) << dropped.error().display();
  // False says that there was no collection to drop, yet the call succeeds and the leftovers are
  // gone.
  EXPECT_FALSE(*dropped);
  EXPECT_EQ(rows("d", "ghost"), NamespaceRows{});
  EXPECT_TRUE(commands_after(before).empty());
}

TEST_F(DropRename, DropLogsANewUuidForACollectionThatHadNone) {
  // The insert creates the collection, and with the oplog off no uuid is made for it. The switch
  // goes back on so that the drop has to log one.
  storage().write_oplog = false;
  insert("d", "c", {{"_id", i32(1)}});
  storage().write_oplog = true;
  EXPECT_FALSE(meta_uuid(*get_collection_options(storage(), "d", "c")));
  const std::int64_t before = last_seq();
  ASSERT_TRUE(drop_collection(storage(), "d", "c"));
  auto logged = commands_after(before);
  ASSERT_EQ(logged.size(), 1u);
  const auto* ui = logged[0].second.get("ui")->get_if<core::Binary>();
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui->subtype, 4);
  // No earlier uuid exists to compare with, so the test checks the form: subtype 4 and 16 bytes.
  EXPECT_EQ(ui->bytes.size(), 16u);
}

TEST_F(DropRename, DropSucceedsOverAnIndexRowThatDoesNotDecode) {
  fill("d", "c", {1});
  {
    auto s = session();
    orvandel::testing::TestTransaction transaction(s);
    auto cursor = s.open_cursor(kIndexesTable);
    // Written through a raw cursor, since the value is no valid index definition. A drop that had
    // to decode each index row before removing it would fail on this one.
    ASSERT_TRUE(cursor->set_key_sss("d", "c", "broken"));
    cursor->set_value_u("not bson");
    ASSERT_TRUE(cursor->insert());
    transaction.commit();
  }
  auto dropped = drop_collection(storage(), "d", "c");
  ASSERT_TRUE(dropped) << dropped.error().display();
  EXPECT_EQ(rows("d", "c"), NamespaceRows{});
}

TEST_F(DropRename, DropDatabaseLogsItsCollectionsInNameOrderThenTheDatabase) {
  // Filled as b, then a, so that the expected name order differs from the order of creation. The
  // database "dd" is the prefix neighbour that must stay.
  fill("d", "b", {1});
  fill("d", "a", {1, 2});
  fill("dd", "a", {1});
  const core::Bytes uuid_a = uuid_of("d", "a");
  const core::Bytes uuid_b = uuid_of("d", "b");
  const std::int64_t before = last_seq();

  ASSERT_TRUE(drop_database(storage(), "d"));

  EXPECT_EQ(rows("d", "a"), NamespaceRows{});
  EXPECT_EQ(rows("d", "b"), NamespaceRows{});
  EXPECT_EQ(rows("dd", "a"), filled_rows(1));
  EXPECT_TRUE(list_collections(storage(), "d")->empty());
  auto logged = commands_after(before);
  ASSERT_EQ(logged.size(), 3u);
  // Consecutive numbers: no other entry may fall between the entries of one drop.
  EXPECT_EQ(logged[1].first, logged[0].first + 1);
  EXPECT_EQ(logged[2].first, logged[1].first + 1);
  EXPECT_EQ(*logged[0].second.get("o"), doc({{"drop", str("a")}}));
  EXPECT_EQ(*logged[0].second.get("ui"), uuid_value(uuid_a));
  EXPECT_EQ(*logged[1].second.get("o"), doc({{"drop", str("b")}}));
  EXPECT_EQ(*logged[1].second.get("ui"), uuid_value(uuid_b));
  EXPECT_EQ(*logged[2].second.get("o"), doc({{"dropDatabase", i32(1)}}));
  EXPECT_EQ(*logged[2].second.get("ns"), str("d.$cmd"));
  // The last entry concerns the whole database, so it carries no collection uuid.
  EXPECT_EQ(logged[2].second.get("ui"), nullptr);
}

TEST_F(DropRename, DropOfAnEmptyDatabaseLogsOnlyTheDatabase) {
  const std::int64_t before = last_seq();
  ASSERT_TRUE(drop_database(storage(), "nothing"));
  auto logged = commands_after(before);
  ASSERT_EQ(logged.size(), 1u);
  // The exact field list also shows that "ui" is absent.
  EXPECT_EQ(testing_support::field_names(logged[0].second),
            (std::vector<std::string>{"op", "ns", "o", "ts", "wall"}));
  EXPECT_EQ(*logged[0].second.get("o"), doc({{"dropDatabase", i32(1)}}));
  // Dropping a name that never existed must not leave a lock entry behind in the storage.
  EXPECT_EQ(storage().collection_locks.size(), 0u);
}

// Each operation with the oplog off: no entry and no uuid made.
TEST_F(DropRename, WithTheOplogOffNothingIsLoggedAndNoUuidMade) {
  storage().write_oplog = false;
  fill("d", "a", {1});
  fill("d", "b", {1});
  fill("d", "c", {1});
  fill("e", "c", {1});
  const std::int64_t before = last_seq();
  ASSERT_TRUE(drop_collection(storage(), "d", "a"));
  // The target d.c exists, so this covers both the implied drop of the target and the move,
  // neither of which may log.
  ASSERT_TRUE(rename_collection(storage(), "d", "b", "d", "c", true));
  EXPECT_FALSE(meta_uuid(*get_collection_options(storage(), "d", "c")));
  ASSERT_TRUE(drop_database(storage(), "e"));
  storage().write_oplog = true;
  EXPECT_TRUE(commands_after(before).empty());
}

// The source database is "d" in all cases. `message` is compared in full.
struct RefusedRename {
  const char* name;
  const char* src;
  const char* dst_db;
  const char* dst;
  bool drop_target;
  const char* message;
};

// Derives from DropRename for its helpers; the parameter interface is added on the side, as that
// base is already the fixture.
class RenameRefusal : public DropRename, public ::testing::WithParamInterface<RefusedRename> {};

TEST_P(RenameRefusal, AnswersFalseWithTheTextAndChangesNothing) {
  const RefusedRename& c = GetParam();
  fill("d", "s", {1, 2});
  fill("d", "t", {3});
  const std::int64_t before = last_seq();
  auto renamed = rename_collection(storage(), "d", c.src, c.dst_db, c.dst, c.drop_target);
  ASSERT_TRUE(renamed) << renamed.error().display();
  // A refusal is a successful Result holding false and the text, not an error, which is why the
  // ASSERT above passes.
  EXPECT_EQ(*renamed, RenameOutcome(false, std::string(c.message)));
  EXPECT_EQ(rows("d", "s"), filled_rows(2));
  EXPECT_EQ(rows("d", "t"), filled_rows(1));
  // The target is expected to exist unless it is "nope": the refusal must neither drop d.t nor
  // create d.nope.
  EXPECT_EQ(rows(c.dst_db, c.dst).catalog, std::string(c.dst) != "nope");
  EXPECT_TRUE(commands_after(before).empty());
}

// missing_source asks for the target to be dropped. If the source were looked up after that drop,
// d.t would be lost for a rename that cannot happen; the row check on d.t covers this.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenameRefusal,
    ::testing::Values(
        // The source test comes before the same-namespace test.
        RefusedRename{"missing_onto_itself", "nope", "d", "nope", true,
                      "source namespace does not exist: d.nope"},
        RefusedRename{"missing_source", "nope", "d", "t", true,
                      "source namespace does not exist: d.nope"},
        RefusedRename{"existing_target", "s", "d", "t", false,
                      "target namespace exists: d.t"}),
    [](const auto& info) { return std::string(info.param.name); });

class RenameOntoItself : public DropRename, public ::testing::WithParamInterface<bool> {};

// The parameter is drop_target. With true, a rename that dropped its target first would delete the
// very collection it was to move.
TEST_P(RenameOntoItself, SucceedsAndChangesNothing) {
  // Inserted as 2, 1 so that a rewrite in _id order would show in the scan.
  fill("d", "s", {2, 1});
  const auto before_docs = scanned("d", "s");
  const std::int64_t before = last_seq();
  auto renamed = rename_collection(storage(), "d", "s", "d", "s", GetParam());
  ASSERT_TRUE(renamed) << renamed.error().display();
  EXPECT_EQ(*renamed, RenameOutcome(true, std::nullopt));
  EXPECT_EQ(scanned("d", "s"), before_docs);
  EXPECT_EQ(rows("d", "s"), filled_rows(2));
  EXPECT_TRUE(commands_after(before).empty());
}

INSTANTIATE_TEST_SUITE_P(DropTarget, RenameOntoItself, ::testing::Bool());

TEST_F(DropRename, RenameAcrossDatabasesKeepsOrderIdsAndIndexes) {
  fill("d", "s", {3, 1, 2});
  // A recognisable option, so that the target's options can be compared with something other than
  // an empty document.
  ASSERT_TRUE(set_collection_options(storage(), "d", "s", {{"capped", Value(false)}}));
  const auto before_docs = scanned("d", "s");
  const core::Bytes uuid = uuid_of("d", "s");
  const std::int64_t before = last_seq();

  auto renamed = rename_collection(storage(), "d", "s", "e", "t", false);
  ASSERT_TRUE(renamed) << renamed.error().display();
  EXPECT_EQ(*renamed, RenameOutcome(true, std::nullopt));

  EXPECT_EQ(rows("d", "s"), NamespaceRows{});
  EXPECT_EQ(rows("e", "t"), filled_rows(3));
  EXPECT_EQ(scanned("e", "t"), before_docs);
  // Looks the document up by _id, which a scan alone would not prove to work under the new name.
  auto by_id = find_by_id(storage(), "e", "t", i32(2));
  ASSERT_TRUE(by_id && *by_id);
  EXPECT_EQ(*core::decode_document(**by_id), (Document{{"_id", i32(2)}, {"a", i32(20)}}));
  // Through the copied index, and with a range that only the index answers
  // in key order.
  EXPECT_EQ(found("e", "t", {{"a", i32(30)}}),
            (std::vector<Document>{{{"_id", i32(3)}, {"a", i32(30)}}}));
  // The values of `a` are 30, 10 and 20, so two documents are at or above 20.
  EXPECT_EQ(found("e", "t", {{"a", doc({{"$gte", i32(20)}})}}).size(), 2u);
  // The target keeps the source's options, not its uuid.
  EXPECT_EQ(*get_collection_options(storage(), "e", "t"), (Document{{"capped", Value(false)}}));

  auto logged = commands_after(before);
  ASSERT_EQ(logged.size(), 1u);
  // Logged under the source's database although the target lies in "e"; "ui" is the source's uuid
  // as well.
  EXPECT_EQ(*logged[0].second.get("ns"), str("d.$cmd"));
  EXPECT_EQ(*logged[0].second.get("ui"), uuid_value(uuid));
  EXPECT_EQ(*logged[0].second.get("o"),
            doc({{"renameCollection", str("d.s")}, {"to", str("e.t")}}));
  EXPECT_NE(uuid_of("e", "t"), uuid);

  // Writes to the new name keep its index in step.
  insert("e", "t", {{"_id", i32(4)}, {"a", i32(30)}});
  // _id 3 was moved with a = 30 and _id 4 was just written with the same value. Finding both shows
  // that moved and new entries are answered together.
  EXPECT_EQ(found("e", "t", {{"a", i32(30)}}).size(), 2u);
}

TEST_F(DropRename, RenameOverAnExistingTargetDropsItFirst) {
  fill("d", "s", {1});
  fill("e", "t", {7, 8});
  // A second index on the target, beside the a_1 from fill(), to show that none of the target's
  // own indexes live on.
  ASSERT_TRUE(create_index(storage(), "e", "t", "b_1", {{"b", i32(1)}}, {}));
  // Both uuids are read up front, because the rename takes away both catalog rows and the log
  // entries are checked against them.
  const core::Bytes source_uuid = uuid_of("d", "s");
  const core::Bytes target_uuid = uuid_of("e", "t");
  const std::int64_t before = last_seq();

  auto renamed = rename_collection(storage(), "d", "s", "e", "t", true);
  ASSERT_TRUE(renamed) << renamed.error().display();
  EXPECT_EQ(*renamed, RenameOutcome(true, std::nullopt));
  EXPECT_EQ(scanned("e", "t"), (std::vector<Document>{{{"_id", i32(1)}, {"a", i32(10)}}}));
  EXPECT_EQ(rows("e", "t"), filled_rows(1));  // only a_1: the target's b_1 went
  EXPECT_EQ(rows("d", "s"), NamespaceRows{});

  auto logged = commands_after(before);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].first, logged[0].first + 1);
  // Two entries in this order: the drop under the target's database, then the rename under the
  // source's. The rename names the dropped collection's uuid in dropTarget.
  EXPECT_EQ(*logged[0].second.get("ns"), str("e.$cmd"));
  EXPECT_EQ(*logged[0].second.get("ui"), uuid_value(target_uuid));
  EXPECT_EQ(*logged[0].second.get("o"), doc({{"drop", str("t")}}));
  EXPECT_EQ(*logged[1].second.get("ns"), str("d.$cmd"));
  EXPECT_EQ(*logged[1].second.get("ui"), uuid_value(source_uuid));
  EXPECT_EQ(*logged[1].second.get("o"), doc({{"renameCollection", str("d.s")},
                                             {"to", str("e.t")},
                                             {"dropTarget", uuid_value(target_uuid)}}));
}

TEST_F(DropRename, RenameOntoLeftoverRowsWithoutACatalogRowReplacesThem) {
  fill("d", "s", {1, 2});
  fill("d", "ghost", {1, 5});  // same _id 1: would collide with the moved one
  {
    auto scope = catalog_scope();
    auto s = session();
    orvandel::testing::TestTransaction transaction(s);
    ASSERT_TRUE(remove_collection_row(s, scope, "d", "ghost"));
    transaction.commit();
  }
  // Passes with drop_target false: whether a target exists is decided by its catalog row, not by
  // rows lying under the name.
  auto renamed = rename_collection(storage(), "d", "s", "d", "ghost", false);
  ASSERT_TRUE(renamed) << renamed.error().display();
  EXPECT_EQ(*renamed, RenameOutcome(true, std::nullopt));
  EXPECT_EQ(scanned("d", "ghost"),
            (std::vector<Document>{{{"_id", i32(1)}, {"a", i32(10)}},
                                   {{"_id", i32(2)}, {"a", i32(20)}}}));
  // The leftovers were two documents as well, so the counts alone would not tell them from the
  // moved ones; the scan above does.
  EXPECT_EQ(rows("d", "ghost"), filled_rows(2));
}

TEST_F(DropRename, ARenameMovesRowsAsTheyAreWithoutReadingThem) {
  fill("d", "s", {1, 2});
  // An index whose partial filter the matcher cannot evaluate, and a
  // document that does not decode: neither could be built again, and both
  // move.
  auto s = session();
  // The catalog row is written as it is, without building the index, so p_1 starts with no entries
  // of its own.
  const Document index_row =
      index_catalog_row({{"p", i32(1)}},
                        {{"partialFilterExpression", doc({{"p", doc({{"$nope", i32(1)}})}})},
                         {"entryFormat", i32(kIndexEntryFormat)}});
  {
    auto scope = catalog_scope();
    orvandel::testing::commit_in_transaction(
        s, [&] { ASSERT_TRUE(write_index_catalog_row(s, scope, "d", "s", "p_1", index_row)); });
  }
  // Adds to the documents table alone; no natural_seq row and no index entry goes with this
  // document.
  orvandel::testing::commit_in_transaction(s, [&] {
    auto cursor = s.open_cursor(doc_table_uri("d", "s"));
    ASSERT_TRUE(cursor->set_key_ssq("d", "s", 999));
    cursor->set_value_u(frame_doc_value("k", "not bson"));
    ASSERT_TRUE(cursor->insert());
  });
  // Worked out from filled_rows(2): documents 2 + 1 = 3 and index rows a_1 and p_1, while
  // natural_seq and index entries stay at 2 because nothing was built for the additions.
  NamespaceRows moved = filled_rows(2);
  moved.docs = 3;
  moved.index_rows = 2;

  auto renamed = rename_collection(storage(), "d", "s", "d", "t", false);
  ASSERT_TRUE(renamed) << renamed.error().display();
  EXPECT_EQ(*renamed, RenameOutcome(true, std::nullopt));
  EXPECT_EQ(rows("d", "s"), NamespaceRows{});
  EXPECT_EQ(rows("d", "t"), moved);
  auto row = read_index_catalog_row(s, "d", "t", "p_1");
  ASSERT_TRUE(row && *row);
  // Equal as a document, partial filter included: the definition went over whole.
  EXPECT_EQ(**row, index_row);
}

TEST_F(DropRename, ARenamedCollectionKeepsEveryOptionButItsUuid) {
  const Document options{{"capped", Value(true)},
                         {"size", i64(100000)},
                         {"max", i64(3)},
                         {"validator", doc({{"a", doc({{"$exists", Value(true)}})}})},
                         {"changeStreamPreAndPostImages", doc({{"enabled", Value(true)}})}};
  ASSERT_TRUE(create_collection_with_options(storage(), "d", "s", options));
  // Exactly as many documents as "max" allows, so none has been trimmed before the rename.
  fill("d", "s", {1, 2, 3});
  fill("e", "t", {9});
  const core::Bytes uuid = uuid_of("d", "s");

  auto renamed = rename_collection(storage(), "d", "s", "e", "t", true);
  ASSERT_TRUE(renamed && renamed->first) << (renamed ? *renamed->second : "");

  Document kept = *get_collection_options(storage(), "e", "t");
  EXPECT_FALSE(kept.contains("uuid"));
  // Equality with the options given at creation shows that nothing was added either. This is
  // checked before uuid_of is called on the new name.
  EXPECT_EQ(kept, options);
  EXPECT_TRUE(*collection_is_capped(storage(), "e", "t"));
  EXPECT_NE(uuid_of("e", "t"), uuid);
  // Still capped at three documents: a batch insert trims the oldest.
  auto inserted = storage::insert(storage(), "e", "t", {encode({{"_id", i32(4)}, {"a", i32(40)}})},
                                  true);
  ASSERT_TRUE(inserted && inserted->inserted == 1u);
  std::vector<std::int32_t> ids;
  for (const Document& d : scanned("e", "t")) ids.push_back(d.get("_id")->get<std::int32_t>());
  // Adding 4 to 1, 2, 3 goes over the maximum of 3, so 1 goes. That also needs the insertion order
  // to have moved along, as it decides which document is the oldest.
  EXPECT_EQ(ids, (std::vector<std::int32_t>{2, 3, 4}));
}

// What every read returns for one name, as text.
std::string everything_read(Storage& storage, std::string_view db, std::string_view coll) {
  // Throws because ASSERT macros cannot be used in a function that returns a string; GoogleTest
  // reports the exception as a failure.
  auto must = [](auto result) {
    if (!result) throw std::runtime_error(result.error().display());
    return std::move(*result);
  };
  // For a name with nothing to read, the loops and the by-id lookup add no text and the five
  // numbers are 0: count, data size, documents by id key, indexes and index sizes. The result is
  // then "00000".
  std::string seen;
  for (const auto& doc : must(scan_collection(storage, db, coll))) seen += "scan " + doc;
  for (const auto& doc : must(find_matching(storage, db, coll, {{"a", i32(10)}}))) {
    seen += "find " + doc;
  }
  seen += std::to_string(must(count_matching(storage, db, coll, {})));
  if (auto doc = must(find_by_id(storage, db, coll, i32(1)))) seen += "by id " + *doc;
  seen += std::to_string(must(collection_data_size(storage, db, coll)));
  seen += std::to_string(must(scan_docs_after_id_key(storage, db, coll, std::nullopt)).size());
  seen += std::to_string(must(list_indexes(storage, db, coll)).size());
  seen += std::to_string(must(index_sizes(storage, db, coll)).size());
  return seen;
}

// The step hook is given nothing but the step's name, so the storage and the collected text pass
// through these globals.
Storage* reading_storage = nullptr;
std::vector<std::string> reads_at_steps;

// Reads both names of a rename (or the dropped name) at each step of the
// operation after its commit, while rows without a catalog row exist.
void read_at_step(std::string_view step) {
  // Before the commit the collection still exists and reads as usual, so this step would not fit
  // the expectation.
  if (step == "uncommitted") return;
  reads_at_steps.push_back(std::string(step) + ": " + everything_read(*reading_storage, "d", "s") +
                           " / " + everything_read(*reading_storage, "d", "t"));
}

TEST_F(DropRename, RowsLeftWithoutACatalogRowAreNeverRead) {
  // The drop runs first and frees d.s, so the second round can fill the same name again.
  for (bool rename : {false, true}) {
    fill("d", "s", {1, 2});
    reading_storage = &storage();
    reads_at_steps.clear();
    // Set after the filling, so that the steps collected belong to the one drop or rename under
    // test.
    set_ddl_step_hook(read_at_step);
    if (rename) {
      ASSERT_TRUE(rename_collection(storage(), "d", "s", "d", "t", false));
    } else {
      ASSERT_TRUE(drop_collection(storage(), "d", "s"));
    }
    set_ddl_step_hook(nullptr);
    const std::string nothing = "00000 / 00000";
    ASSERT_GE(reads_at_steps.size(), 3u);
    // Leaves out the last step: at "done" a rename's target has its catalog row and can be read,
    // which is checked separately below.
    for (std::size_t i = 0; i + 1 < reads_at_steps.size(); ++i) {
      // Cuts off the step's name and the ": " after it, leaving the text for the two names.
      EXPECT_EQ(reads_at_steps[i].substr(reads_at_steps[i].find(": ") + 2), nothing)
          << reads_at_steps[i];
    }
    // Once the rename's target has its catalog row, it reads as the source did.
    EXPECT_EQ(reads_at_steps.back() == "done: " + nothing, !rename) << reads_at_steps.back();
    // Clears the rename's target. In the drop round d.t never existed, and the call still
    // succeeds, with false.
    ASSERT_TRUE(drop_collection(storage(), "d", "t"));
  }
}

// Work a drop or rename left pending (as a crash after its commit leaves
// it): the names cannot be created until it is done, an explicit creation
// or a reopen does it.
TEST_F(DropRename, PendingWorkIsFinishedBeforeItsNamesAreUsedAgain) {
  fill("d", "dropped", {1, 2});
  fill("d", "src", {3, 4});
  {
    // Rebuilds the state right after a commit: catalog rows gone and pending rows written in one
    // transaction, with all documents and index entries still under the old names.
    auto scope = catalog_scope();
    auto s = session();
    orvandel::testing::TestTransaction transaction(s);
    ASSERT_TRUE(remove_collection_row(s, scope, "d", "dropped"));
    ASSERT_TRUE(remove_collection_row(s, scope, "d", "src"));
    ASSERT_TRUE(record_pending_ddl(s, pending_drop("d", "dropped")));
    // Recorded under the target's name, with the source and the options the target is to get; the
    // last check of the test reads those options back.
    ASSERT_TRUE(record_pending_ddl(
        s, PendingDdl{"d", "dst", PendingRename{"d", "src", {{"capped", Value(false)}}}}));
    transaction.commit();
  }
  // The rename blocks both of its names, source and target, not just the name it is recorded
  // under.
  for (const char* name : {"dropped", "src", "dst"}) {
    auto inserted = insert_one(storage(), "d", name, encode({{"_id", i32(5)}}));
    ASSERT_FALSE(inserted) << name;
    EXPECT_EQ(inserted.error().display(), pending_ddl_error("d", name).display());
  }

  // Creating this one name also finishes the rename of the other two, as the checks on src and dst
  // below show.
  auto created = create_collection(storage(), "d", "dropped");
  ASSERT_TRUE(created && *created);
  // A catalog row and nothing else: the two old documents were cleared before the new collection
  // came to be.
  EXPECT_EQ(rows("d", "dropped"), (NamespaceRows{0, 0, 0, 0, 0, true}));
  EXPECT_EQ(rows("d", "src"), NamespaceRows{});
  EXPECT_EQ(rows("d", "dst"), filled_rows(2));
  EXPECT_EQ(*get_collection_options(storage(), "d", "dst"), (Document{{"capped", Value(false)}}));
}

TEST_F(DropRename, OpeningFinishesPendingWork) {
  fill("d", "src", {3, 4});
  {
    auto scope = catalog_scope();
    auto s = session();
    orvandel::testing::TestTransaction transaction(s);
    ASSERT_TRUE(remove_collection_row(s, scope, "d", "src"));
    ASSERT_TRUE(record_pending_ddl(s, PendingDdl{"d", "dst", PendingRename{"d", "src", {}}}));
    transaction.commit();
  }
  // No drop, rename or creation follows, so the work seen as finished below was done by the open
  // itself.
  reopen();
  EXPECT_EQ(rows("d", "src"), NamespaceRows{});
  EXPECT_EQ(rows("d", "dst"), filled_rows(2));
  EXPECT_EQ(found("d", "dst", {{"a", i32(40)}}).size(), 1u);
}

// Rows of no collection, such as a crash under an older build could leave
// (its homes have no pending-work table): the next open removes them, so
// that no new collection takes them over, and only then creates the table.
TEST_F(DropRename, OpeningAHomeOfAnOlderBuildRemovesRowsThatBelongToNoCollection) {
  fill("d", "ghost", {1, 2});
  // Gives the leftovers a row in this table too, so that the cleanup is checked across all the
  // tables rows() counts.
  put_natural_row("d", "ghost");
  fill("d", "kept", {1});
  {
    auto scope = catalog_scope();
    auto s = session();
    orvandel::testing::TestTransaction transaction(s);
    ASSERT_TRUE(remove_collection_row(s, scope, "d", "ghost"));
    transaction.commit();
  }
  // WiredTiger lets one connection at a time hold a home, so the storage has to go before the raw
  // connection opens. That one closes at the end of the block, ahead of reopen().
  storage_.reset();
  {
    auto conn = wt::WtConnection::open(home_.path(), kDefaultWtConfig);
    ASSERT_TRUE(conn) << conn.error().display();
    auto s = conn->open_session();
    ASSERT_TRUE(s);
    // Without this table the home looks like one from before pending work was recorded, which is
    // what makes the open search for such rows.
    ASSERT_TRUE(s->drop(kPendingDdlTable));
  }
  ::testing::internal::CaptureStderr();
  reopen();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // One line for d.ghost and none for d.kept, which has its catalog row and must keep its rows.
  EXPECT_EQ(orvandel::testing::orvandel_lines(err),
            (std::vector<std::string>{
                "orvandel-storage: removed the rows of d.ghost, which belong to no collection"}));
  EXPECT_EQ(rows("d", "ghost"), NamespaceRows{});
  EXPECT_EQ(rows("d", "kept"), filled_rows(1));
  ASSERT_TRUE(create_collection(storage(), "d", "ghost"));
  EXPECT_TRUE(scanned("d", "ghost").empty());

  // The table now exists: later opens look for no such rows.
  EXPECT_TRUE(session().open_cursor(kPendingDdlTable));
}

// A drop or rename that a full disk stops after its commit, at its second
// batch of rows: the error says the operation is committed, the handle takes
// no more calls, and the next open finishes it.
struct StoppedCase {
  const char* name;
  // Picks the operation; false means a drop, after which the target is not looked at.
  bool rename;
};

class StoppedByAFullDisk : public DropRename,
                           public ::testing::WithParamInterface<StoppedCase> {};

TEST_P(StoppedByAFullDisk, IsCommittedAndFinishedAtTheNextOpen) {
  const StoppedCase& c = GetParam();
  // Two full batches and ten more rows, so a stop at the second batch leaves some rows handled and
  // others not, and the next open has to pick up from the middle.
  std::vector<int> ids(2 * kRowsPerBatch + 10);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int>(i);
  fill("d", "s", ids);
  const auto before_docs = scanned("d", "s");
  {
    // Created after the collection is filled, so the full disk meets the operation and not the
    // set-up; the guard goes out of scope before reopen().
    storage::testing::FillDiskAtStep full(storage(), "rows", 1);
    // Starts as success, so an operation that unexpectedly went through leaves it so and fails the
    // ASSERT_FALSE below.
    Result<void> done;
    if (c.rename) {
      auto renamed = rename_collection(storage(), "d", "s", "d", "t", false);
      if (!renamed) done = std::unexpected(renamed.error());
    } else {
      auto dropped = drop_collection(storage(), "d", "s");
      if (!dropped) done = std::unexpected(dropped.error());
    }
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().is(StorageErrorKind::DiskFull)) << done.error().debug();
    const std::string operation = c.rename ? "rename_collection" : "drop_collection";
    // Searches for this part of the text, as the message of the disk error comes before the
    // semicolon.
    EXPECT_NE(done.error().display().find(
                  "; " + operation +
                  " is committed, and the rest of its work is done when the home is next opened"),
              std::string::npos)
        << done.error().display();
  }
  // The handle now holds a refusal: what is in memory and what is on disk may be at different
  // points of the operation until the home is reopened.
  EXPECT_TRUE(refusal_error(storage()));
  reopen();
  EXPECT_EQ(rows("d", "s"), NamespaceRows{});
  if (!c.rename) return;
  // The full count shows that no row was lost or moved twice across the stop; the scan below adds
  // that the order held.
  EXPECT_EQ(rows("d", "t"), filled_rows(ids.size()));
  EXPECT_EQ(scanned("d", "t"), before_docs);
  // `a` is ten times the _id, so 40 belongs to _id 4 alone. Finding it once shows that its index
  // entry came across once.
  EXPECT_EQ(found("d", "t", {{"a", i32(40)}}).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Operations, StoppedByAFullDisk,
                         ::testing::Values(StoppedCase{"rename", true},
                                           StoppedCase{"drop", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A rename whose rows and entries would not fit above the reserve is refused
// before its commit: nothing changes, and the handle goes on.
TEST_F(DropRename, ARenameLargerThanTheRoomIsRefusedWithNothingDone) {
  fill("d", "s", {1, 2, 3});
  // Counted before the storage is reopened short of room, to compare with the rows after the
  // refusal.
  const NamespaceRows before = rows("d", "s");
  reopen_beyond_the_reserve();
  auto renamed = rename_collection(storage(), "d", "s", "d", "t", false);
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().is(StorageErrorKind::DiskFull)) << renamed.error().debug();
  // Unlike a stop after the commit, this refusal leaves the handle usable.
  EXPECT_EQ(refusal_error(storage()), std::nullopt);
  EXPECT_EQ(rows("d", "s"), before);
  EXPECT_EQ(rows("d", "t"), NamespaceRows{});
  auto s = session();
  // A pending row left here would make the next open carry out the rename that was just refused.
  auto pending = load_pending_ddl(s);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());
}

}  // namespace
}  // namespace orvandel::storage
