// Creating, listing, measuring and dropping indexes on an open storage, with
// the createIndexes and dropIndexes oplog entries.
#include <gtest/gtest.h>

#include "core/bson/text.hpp"
#include "core/sortkey.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/row_batches.hpp"
#include "storage/common/tables.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/index/keys.hpp"
#include "storage/oplog/entries.hpp"
#include "tests/cpp/core/value_builders.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/disk_trip.hpp"
#include "tests/cpp/storage/support/test_transaction.hpp"

namespace orvandel::storage {
namespace {

using namespace core::testing_values;
using core::Document;
using core::Value;

// Checks index creation, listing, sizing and dropping through three views of the same storage: the
// returned result, the rows in the index tables and the command entries in the oplog. Documents go
// in through a helper that writes no index entries, so entries come from a later build over the
// stored documents, and tests of a build therefore store first and create second. Helpers work on
// the database "db", and entry counts are told apart by collection name alone. Tests of
// interrupted work also reopen the storage, since the open itself removes entries that have no
// catalog row. Parameterized suites derive from the same fixture to run one body over many key
// patterns or option pairs.
class IndexDdl : public testing_support::OpenStorage {
 protected:
  // Stores a document row as the writers do, without index entries; its
  // RecordId.
  RecordId put(std::string_view coll, const Document& doc) {
    auto scope = catalog_scope();
    auto s = session();
    orvandel::testing::TestTransaction transaction(s);
    EXPECT_TRUE(ensure_collection(s, scope, "db", coll, false, ignore_blocking()));
    // The encoded _id serves twice: it is handed over when the RecordId is assigned, and it is
    // framed in front of the encoded document in the row. Both must come from the same bytes.
    const core::Bytes id_key = *core::encode_sort_key(*doc.get("_id"));
    auto rid = insert_natural_seq(storage().runtime->oplog, s, "db", coll, id_key);
    EXPECT_TRUE(rid);
    auto cursor = s.open_cursor(doc_table_uri("db", coll));
    // Checks here are EXPECT, not ASSERT, because ASSERT returns without a value and so cannot be
    // used in a function that returns a RecordId.
    EXPECT_TRUE(cursor);
    EXPECT_TRUE(cursor->set_key_ssq("db", coll, *rid));
    cursor->set_value_u(frame_doc_value(id_key, testing_support::encode(doc)));
    EXPECT_TRUE(cursor->insert());
    transaction.commit();
    return *rid;
  }

  // The result has three outcomes: true for a new index, false when nothing had to be done, and an
  // error for a refusal or conflict. Tests that dereference it directly expect one of the first
  // two.
  Result<bool> create(std::string_view coll, std::string_view name, const Document& key,
                      const Document& options = {}) {
    return create_index(storage(), "db", coll, name, key, options);
  }

  // On failure the error text is recorded and an empty list is returned, so the calling test goes
  // on and its own checks fail as well.
  std::vector<Document> listed(std::string_view coll) {
    auto list = list_indexes(storage(), "db", coll);
    EXPECT_TRUE(list) << list.error().display();
    return list ? *list : std::vector<Document>{};
  }

  std::vector<std::string> listed_names(std::string_view coll) {
    std::vector<std::string> names;
    for (const Document& d : listed(coll)) names.push_back(*d.get("name")->as_string());
    return names;
  }

  Document sizes(std::string_view coll) {
    auto got = index_sizes(storage(), "db", coll);
    EXPECT_TRUE(got) << got.error().display();
    return got ? *got : Document{};
  }

  // The "o" of every command entry, in order.
  std::vector<Document> command_entries() {
    std::vector<Document> out;
    // Keeps only entries whose "op" is "c", so that a count is not disturbed by entries of another
    // kind.
    for (auto& [seq, entry] : entries()) {
      if (*entry.get("op")->as_string() == "c") out.push_back(*entry.get("o")->as_document());
    }
    return out;
  }

  // Walks the whole entries table, whose key is database, collection, index name and entry key.
  // The database part is ignored, and the count covers all indexes of the collection together,
  // including entries under a name that has no catalog row.
  std::size_t entry_rows(std::string_view coll) {
    auto s = session();
    auto cursor = s.open_cursor(kIndexEntriesTable);
    std::size_t n = 0;
    while (*cursor->next()) {
      auto key = cursor->get_key_sssu();
      if (std::get<1>(*key) == coll) ++n;
    }
    return n;
  }
};

TEST_F(IndexDdl, IdIndexIsNeverCreatedOrDropped) {
  // The key is a text pattern, which is refused under another name. Getting false instead of an
  // error shows that the name "_id_" is settled before the key pattern is looked at.
  auto created = create("c", "_id_", {{"a", str("text")}});
  ASSERT_TRUE(created);
  EXPECT_FALSE(*created);
  EXPECT_TRUE(listed("c").empty());  // the collection was not created
  auto dropped = drop_index(storage(), "db", "c", "_id_");
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(*dropped);
}

// One refused key pattern with the complete error text expected for it. The name becomes the
// suffix of the generated test, so it may hold only letters, digits and underscores.
struct RefusedCase {
  const char* name;
  Document key;
  std::string message;
};

class RefusedKeyPattern : public IndexDdl, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedKeyPattern, WithTheKindAndQuotedField) {
  auto created = create("c", "i", GetParam().key);
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().is(StorageErrorKind::CreateIndexUnsupported));
  EXPECT_EQ(created.error().display(), GetParam().message);
  // The refusal has to come before the collection is made, since even a new collection without
  // other indexes would list "_id_".
  EXPECT_TRUE(listed("c").empty());
}

// The message names the field that is at fault, not the first one: {a: 1, b: "hashed"} reports
// "b". Field names are escaped, so a"q is shown as a\"q. A string kind is printed exactly as
// given, and the trailing blank of "2dsphere " therefore leaves two spaces in the text, while a
// value that is neither string nor accepted number appears in its debug form.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedKeyPattern,
    ::testing::Values(
        RefusedCase{"text", {{"a", str("text")}},
                    "text indexes (field \"a\") are not supported by the Native storage engine yet"},
        RefusedCase{"second_field", {{"a", i32(1)}, {"b", str("hashed")}},
                    "hashed indexes (field \"b\") are not supported by the Native storage engine yet"},
        RefusedCase{"boolean", {{"a\"q", Value(true)}},
                    "Boolean(true) indexes (field \"a\\\"q\") are not supported by the Native "
                    "storage engine yet"},
        RefusedCase{"decimal", {{"a", dec("1")}},
                    core::debug_text(dec("1")) +
                        " indexes (field \"a\") are not supported by the Native storage engine yet"},
        RefusedCase{"sphere_blank", {{"a", str("2dsphere ")}},
                    "2dsphere  indexes (field \"a\") are not supported by the Native storage engine yet"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IndexDdl, AnyNumberIsAPlainDirection) {
  // Zero, a fraction and NaN are all accepted, so acceptance rests on the type of the value and
  // not on it being 1 or -1. Decimal is the exception among numbers and is refused above.
  EXPECT_TRUE(*create("c", "z", {{"a", i32(0)}}));
  EXPECT_TRUE(*create("c", "h", {{"a", dbl(-1.5)}}));
  EXPECT_TRUE(*create("c", "n", {{"a", nan_value()}}));
}

TEST_F(IndexDdl, CreateTwiceWritesOneRowAndOneEntry) {
  put("c", {{"_id", i32(1)}, {"a", i32(5)}});
  EXPECT_TRUE(*create("c", "a_1", {{"a", i32(1)}}, {{"unique", Value(true)}}));
  // Int32 1 and double 1.0 count as the same direction, so the second call finds its index already
  // there and returns false. The log keeps the Int32 form of the first call.
  EXPECT_FALSE(*create("c", "a_1", {{"a", dbl(1.0)}}, {{"unique", Value(true)}}));
  const auto cmds = command_entries();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_TRUE(core::identical(
      cmds[0], Document{{"createIndexes", str("c")},
                        {"indexes", arr({doc({{"v", i32(2)},
                                              {"key", doc({{"a", i32(1)}})},
                                              {"name", str("a_1")},
                                              {"unique", Value(true)}})})}}));
  EXPECT_EQ(entry_rows("c"), 1u);
}

TEST_F(IndexDdl, LoggedSpecCarriesTheCallersOptionsOnly) {
  put("c", {{"_id", i32(1)}, {"a", arr({i32(1), i32(2)})}});
  // "name", "v" and "key" among the options must lose to the real arguments: the spec has "a_1",
  // version 2 and {a: 1}. The other options follow in the order the caller gave them, with their
  // types kept, such as the Int64 60. The array in the stored document makes the index multikey,
  // yet neither that mark nor the entry format may reach the log.
  const Document options{{"name", str("other")}, {"sparse", Value(false)},
                         {"partialFilterExpression", doc({{"a", doc({{"$exists", Value(true)}})}})},
                         {"v", i32(1)}, {"expireAfterSeconds", i64(60)}, {"key", doc({})}};
  ASSERT_TRUE(*create("c", "a_1", {{"a", i32(1)}}, options));
  const auto cmds = command_entries();
  ASSERT_EQ(cmds.size(), 1u);
  const Document spec = *cmds[0].get("indexes")->as_array()->front().as_document();
  EXPECT_TRUE(core::identical(
      spec, Document{{"v", i32(2)}, {"key", doc({{"a", i32(1)}})}, {"name", str("a_1")},
                     {"sparse", Value(false)},
                     {"partialFilterExpression", doc({{"a", doc({{"$exists", Value(true)}})}})},
                     {"expireAfterSeconds", i64(60)}}));
}

TEST_F(IndexDdl, SameNameConflicts) {
  ASSERT_TRUE(*create("c", "i", {{"a", i32(1)}}));
  // Same name with another direction is a key conflict, and the message prints both patterns, the
  // requested one first.
  auto keys = create("c", "i", {{"a", i32(-1)}});
  ASSERT_FALSE(keys);
  EXPECT_TRUE(keys.error().is(StorageErrorKind::IndexKeySpecsConflict));
  EXPECT_EQ(keys.error().display(),
            "An existing index has the same name as the requested index. Requested index: { "
            "key: Document({\"a\": Int32(-1)}), name: \"i\" }, existing index: { key: "
            "Document({\"a\": Int32(1)}), name: \"i\" }");
  // An explicit unique: false differs from no "unique" at all, although both mean a non-unique
  // index.
  auto options = create("c", "i", {{"a", i32(1)}}, {{"unique", Value(false)}});
  ASSERT_FALSE(options);
  EXPECT_TRUE(options.error().is(StorageErrorKind::IndexOptionsConflict));
  EXPECT_EQ(options.error().display(), "Index with name 'i' already exists with different options");
  // Two indexes remain, "_id_" and "i", so neither refused call changed the catalog.
  EXPECT_TRUE(listed("c").size() == 2);
}

// A pair of option sets for one name and one key pattern. With conflict false, the second create
// must succeed and return false, as for an index that already exists.
struct OptionsCase {
  const char* name;
  Document stored;
  Document requested;
  bool conflict;
};

class SameNameOptions : public IndexDdl, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(SameNameOptions, ComparesFiveOptionsStrictly) {
  ASSERT_TRUE(*create("c", "i", {{"a", i32(1)}}, GetParam().stored));
  auto again = create("c", "i", {{"a", i32(1)}}, GetParam().requested);
  if (GetParam().conflict) {
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(StorageErrorKind::IndexOptionsConflict));
  } else {
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_FALSE(*again);
  }
}

// Presence and number type both matter: unique: false conflicts with an absent option, and Int32
// 60 conflicts with Int64 60. Field order inside the partial filter does not matter, so {a: 1, b:
// 1} matches {b: 1, a: 1}. An option outside the compared set, such as "bits", may differ freely.
INSTANTIATE_TEST_SUITE_P(
    Cases, SameNameOptions,
    ::testing::Values(
        OptionsCase{"present_in_one", {}, {{"unique", Value(false)}}, true},
        OptionsCase{"ttl_types_differ", {{"expireAfterSeconds", i32(60)}},
                    {{"expireAfterSeconds", i64(60)}}, true},
        OptionsCase{"filter_field_order",
                    {{"partialFilterExpression", doc({{"a", i32(1)}, {"b", i32(1)}})}},
                    {{"partialFilterExpression", doc({{"b", i32(1)}, {"a", i32(1)}})}}, false},
        OptionsCase{"bits_not_compared", {{"bits", i32(26)}}, {{"bits", i32(20)}}, false},
        OptionsCase{"hidden", {{"hidden", Value(true)}}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IndexDdl, UniqueBuildOverDuplicatesLeavesNothingBehind) {
  // The array gives document 1 the entries 1 and 2, and document 2 has the plain value 2. They
  // collide on 2, so the reported key value is {a: 2}, the single element and not the whole array.
  put("c", {{"_id", i32(1)}, {"a", arr({i32(1), i32(2)})}});
  put("c", {{"_id", i32(2)}, {"a", i32(2)}});
  auto created = create("c", "a_1", {{"a", i32(1)}}, {{"unique", Value(true)}});
  ASSERT_FALSE(created);
  ASSERT_TRUE(created.error().is(StorageErrorKind::DuplicateKey));
  const UniqueConflict* conflict = created.error().unique_conflict();
  EXPECT_EQ(conflict->index, "a_1");
  EXPECT_TRUE(core::identical(conflict->key_value, Document{{"a", i32(2)}}));
  // The collection stays with its "_id_" index, but the failed build leaves no catalog row, no
  // entries and no log command.
  EXPECT_EQ(listed_names("c"), std::vector<std::string>{"_id_"});
  EXPECT_EQ(entry_rows("c"), 0u);
  EXPECT_TRUE(command_entries().empty());
}

TEST_F(IndexDdl, UniqueBuildOverMissingFields) {
  // Neither document has "a", and a plain index stores a missing field as null, so the two nulls
  // collide.
  put("c", {{"_id", i32(1)}});
  put("c", {{"_id", i32(2)}});
  auto plain = create("c", "u", {{"a", i32(1)}}, {{"unique", Value(true)}});
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().is(StorageErrorKind::DuplicateKey));
  // A sparse index skips documents without the field, and the partial filter {x: 1} matches
  // neither document. Both builds therefore have nothing to compare and write zero entries.
  EXPECT_TRUE(*create("c", "s", {{"a", i32(1)}}, {{"unique", Value(true)}, {"sparse", Value(true)}}));
  EXPECT_TRUE(*create("c", "p", {{"a", i32(1)}},
                      {{"unique", Value(true)}, {"partialFilterExpression", doc({{"x", i32(1)}})}}));
  EXPECT_EQ(entry_rows("c"), 0u);
}

TEST_F(IndexDdl, UniqueBuildAcceptsRepeatsInsideOneDocument) {
  // Both array elements give the same key for the same RecordId. Uniqueness is broken only by a
  // second document, so this build succeeds.
  put("c", {{"_id", i32(1)}, {"a", arr({i32(1), i32(1)})}});
  EXPECT_TRUE(*create("c", "a_1", {{"a", i32(1)}}, {{"unique", Value(true)}}));
}

TEST_F(IndexDdl, BuildPastTheCombinationCapWritesNothing) {
  core::Array a;
  core::Array b;
  // Two array fields in one key multiply: 200 values of "a" with 100 of "b" would need 20,000
  // entries for one document, which is past the cap.
  for (int i = 0; i < 200; ++i) a.push_back(i32(i));
  for (int i = 0; i < 100; ++i) b.push_back(i32(i));
  // This document can be indexed by itself and comes first. Its entry must not remain when the
  // next document makes the build fail.
  put("c", {{"_id", i32(1)}, {"x", i32(1)}});
  put("c", {{"_id", i32(2)}, {"a", Value(a)}, {"b", Value(b)}});
  auto created = create("c", "ab", {{"a", i32(1)}, {"b", i32(1)}});
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().is(StorageErrorKind::UnsupportedValue));
  EXPECT_EQ(entry_rows("c"), 0u);
  EXPECT_EQ(listed_names("c"), std::vector<std::string>{"_id_"});
}

TEST_F(IndexDdl, BuildReplacesEntriesLeftUnderItsName) {
  const RecordId rid = put("c", {{"_id", i32(1)}, {"a", i32(1)}});
  {
    auto s = session();
    orvandel::testing::TestTransaction transaction(s);
    auto cursor = s.open_cursor(kIndexEntriesTable);
    // The planted entry has a RecordId that belongs to no stored document, so the build cannot
    // overwrite it by writing the same key. It has to clear the name first, or the count below
    // would be 2.
    ASSERT_TRUE(cursor->set_key_sssu("db", "c", "a_1", index_entry_key("stale", rid + 100)));
    cursor->set_value_u("");
    ASSERT_TRUE(cursor->insert());
    transaction.commit();
  }
  ASSERT_TRUE(*create("c", "a_1", {{"a", i32(1)}}));
  EXPECT_EQ(entry_rows("c"), 1u);
}

// Entries under a name without a catalog row (a build or a drop cut short)
// go at the next open; an index's own entries stay.
TEST_F(IndexDdl, OpeningRemovesEntriesOfNoIndex) {
  const RecordId rid = put("c", {{"_id", i32(1)}, {"a", i32(1)}});
  ASSERT_TRUE(*create("c", "a_1", {{"a", i32(1)}}));
  {
    auto s = session();
    orvandel::testing::TestTransaction transaction(s);
    auto cursor = s.open_cursor(kIndexEntriesTable);
    for (int i = 0; i < 3; ++i) {
      // Three entries under "b_1", which has no catalog row, join the one real entry of "a_1".
      // That makes 4 before the reopen and 1 after it.
      ASSERT_TRUE(cursor->set_key_sssu("db", "c", "b_1", index_entry_key("left", rid + i)));
      cursor->set_value_u("");
      ASSERT_TRUE(cursor->insert());
    }
    transaction.commit();
  }
  EXPECT_EQ(entry_rows("c"), 4u);
  reopen();
  EXPECT_EQ(entry_rows("c"), 1u);
  EXPECT_EQ(listed_names("c"), (std::vector<std::string>{"_id_", "a_1"}));
}

// A build that the disk guard refuses leaves no index, and the handle goes
// on; after the release the home has no entry of it.
TEST_F(IndexDdl, BuildRefusedForWantOfRoomLeavesNoIndex) {
  for (int id = 0; id < 50; ++id) put("c", {{"_id", i32(id)}, {"a", i32(id)}});
  reopen_beyond_the_reserve();
  auto refused = create("c", "a_1", {{"a", i32(1)}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(StorageErrorKind::DiskFull)) << refused.error().debug();
  // The refusal belongs to this one build. The storage must not have entered a state in which it
  // turns away later work.
  EXPECT_EQ(refusal_error(storage()), std::nullopt);
  reopen();
  EXPECT_EQ(entry_rows("c"), 0u);
  EXPECT_EQ(listed_names("c"), std::vector<std::string>{"_id_"});
}

// A build that a full disk stops after its first batch of entries leaves
// no index, and the handle goes on. The entries it could not remove are
// under no catalog row: a later build of the name clears them first, and
// the next open removes them.
TEST_F(IndexDdl, ABuildStoppedByAFullDiskLeavesNoIndex) {
  // Two full batches and 10 more documents, one entry each, so the build needs three batches and
  // is stopped with work both behind it and ahead of it.
  const auto documents = static_cast<int>(2 * kRowsPerBatch + 10);
  for (int id = 0; id < documents; ++id) put("c", {{"_id", i32(id)}, {"a", i32(id)}});
  {
    // The disk stays full only for the life of this object, so the block must end before the later
    // checks and the second build.
    storage::testing::FillDiskAtStep full(storage(), "index entries", 1);
    auto refused = create("c", "a_1", {{"a", i32(1)}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(StorageErrorKind::DiskFull)) << refused.error().debug();
    // The catalog row was never written, so the error must not suggest to the caller that the
    // index was committed.
    EXPECT_EQ(refused.error().display().find("committed"), std::string::npos)
        << refused.error().display();
  }
  EXPECT_EQ(refusal_error(storage()), std::nullopt);
  // Exactly the first batch remains, which the listing does not show because it has no catalog
  // row.
  EXPECT_EQ(entry_rows("c"), kRowsPerBatch);
  EXPECT_EQ(listed_names("c"), std::vector<std::string>{"_id_"});
  {
    // Built again once the disk has room, from nothing left before.
    auto built = create("c", "a_1", {{"a", i32(1)}});
    ASSERT_TRUE(built) << built.error().display();
    // One entry for each document and no more: the batch left by the stopped build was cleared and
    // not added to.
    EXPECT_EQ(entry_rows("c"), static_cast<std::size_t>(documents));
    ASSERT_TRUE(drop_index(storage(), "db", "c", "a_1"));
  }
  // Ids so far run from 0 to documents - 1, so this one is free.
  put("c", {{"_id", i32(documents)}});
  {
    storage::testing::FillDiskAtStep full(storage(), "index entries", 1);
    ASSERT_FALSE(create("c", "a_1", {{"a", i32(1)}}));
  }
  // No later build clears the leftovers this time, so their removal must come from the open.
  reopen();
  EXPECT_EQ(entry_rows("c"), 0u);
  EXPECT_EQ(listed_names("c"), std::vector<std::string>{"_id_"});
}

TEST_F(IndexDdl, StoredOptionsAndMultikey) {
  put("c", {{"_id", i32(1)}, {"a", arr({i32(1), i32(2)})}, {"b", i32(1)}});
  // The caller's entryFormat of 1 is replaced by 2 but keeps its place before "x". In "b_1", where
  // the caller gave none, it is added after the options.
  ASSERT_TRUE(*create("c", "a_1", {{"a", i32(1)}}, {{"entryFormat", i32(1)}, {"x", i32(5)}}));
  ASSERT_TRUE(*create("c", "b_1", {{"b", i32(1)}}, {{"x", i32(5)}}));
  // A multikey option given by the caller is stored as it is. No document has an array in "c", so
  // nothing turns it to true, whereas "a_1" gains the mark from its array and "b_1" has no such
  // field at all.
  ASSERT_TRUE(*create("c", "c_1", {{"c", i32(1)}}, {{"multikey", Value(false)}}));
  const auto list = listed("c");
  // The fourth index is "_id_", which sorts first because "_" comes before "a" in byte order. The
  // created ones therefore start at position 1.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_TRUE(core::identical(list[1], Document{{"v", i32(2)}, {"key", doc({{"a", i32(1)}})},
                                                {"name", str("a_1")}, {"entryFormat", i32(2)},
                                                {"x", i32(5)}, {"multikey", Value(true)}}));
  EXPECT_TRUE(core::identical(list[2], Document{{"v", i32(2)}, {"key", doc({{"b", i32(1)}})},
                                                {"name", str("b_1")}, {"x", i32(5)},
                                                {"entryFormat", i32(2)}}));
  EXPECT_TRUE(core::identical(list[3], Document{{"v", i32(2)}, {"key", doc({{"c", i32(1)}})},
                                                {"name", str("c_1")}, {"multikey", Value(false)},
                                                {"entryFormat", i32(2)}}));
}

TEST_F(IndexDdl, UnsupportedPartialFilterFailsOnlyWhenADocumentReachesIt) {
  const Document options{{"partialFilterExpression", doc({{"$where", str("1")}})}};
  // With no documents the filter is never evaluated, so an operator it cannot handle goes
  // unnoticed. One stored document is enough to make the same call fail.
  EXPECT_TRUE(*create("empty", "p", {{"a", i32(1)}}, options));
  put("c", {{"_id", i32(1)}});
  auto created = create("c", "p", {{"a", i32(1)}}, options);
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().is(StorageErrorKind::QueryUnsupported));
}

TEST_F(IndexDdl, CreatingOnAMissingCollectionCreatesIt) {
  EXPECT_TRUE(listed("new").empty());
  ASSERT_TRUE(*create("new", "a_1", {{"a", i32(1)}}));
  EXPECT_EQ(listed_names("new"), (std::vector<std::string>{"_id_", "a_1"}));
  const auto all = entries();
  // One entry stands for both steps: the collection made along the way gets no create command of
  // its own.
  ASSERT_EQ(all.size(), 1u);
  const Document& entry = all[0].second;
  EXPECT_EQ(testing_support::field_names(entry),
            (std::vector<std::string>{"op", "ns", "ui", "o", "ts", "wall"}));
  EXPECT_EQ(*entry.get("ns")->as_string(), "db.$cmd");
  auto scope = catalog_scope();
  auto s = session();
  // Returns the UUID that the create already stored. If a new one were made here, it would not
  // match the "ui" of the logged entry.
  auto uuid = get_or_create_collection_uuid(s, scope, "db", "new");
  ASSERT_TRUE(uuid);
  EXPECT_TRUE(core::identical(*entry.get("ui"), uuid_binary(*uuid)));
}

TEST_F(IndexDdl, OplogOffWritesNoEntryAndNoUuid) {
  storage().write_oplog = false;
  ASSERT_TRUE(*create("c", "a_1", {{"a", i32(1)}}));
  EXPECT_TRUE(*drop_index(storage(), "db", "c", "a_1"));
  EXPECT_TRUE(entries().empty());
  auto s = session();
  auto meta = get_collection_meta(s, "db", "c");
  // The metadata row must exist, because the collection was created. Only the UUID is absent, as
  // it is assigned when the oplog needs it.
  ASSERT_TRUE(meta && *meta);
  EXPECT_FALSE(meta_uuid(**meta));
}

TEST_F(IndexDdl, ListingSortsByNameBytes) {
  ASSERT_TRUE(*create("c", "a_1", {{"a", i32(1)}}));
  ASSERT_TRUE(*create("c", "A_1", {{"a", i32(1)}}));
  // Byte order puts "A" (0x41) before "_" (0x5F) and "_" before "a" (0x61), so "_id_" is not
  // always first.
  EXPECT_EQ(listed_names("c"), (std::vector<std::string>{"A_1", "_id_", "a_1"}));
  ASSERT_TRUE(*create("d", "x_1", {{"x", i32(1)}}));
  ASSERT_TRUE(*create("d", "x", {{"x", i32(1)}}));
  // "x" is a prefix of "x_1" and sorts before it, though it was created second.
  EXPECT_EQ(listed_names("d"), (std::vector<std::string>{"_id_", "x", "x_1"}));
  // In the listing a "name" among the options replaces the argument, so "n" shows as "other". The
  // logged spec does the opposite and keeps the argument.
  ASSERT_TRUE(*create("e", "n", {{"x", i32(1)}}, {{"name", str("other")}}));
  EXPECT_EQ(listed_names("e"), (std::vector<std::string>{"_id_", "other"}));
  ASSERT_TRUE(create_collection(storage(), "db", "plain"));
  ASSERT_EQ(listed("plain").size(), 1u);
  EXPECT_TRUE(core::identical(listed("plain")[0], Document{{"v", i32(2)}, {"key", doc({{"_id", i32(1)}})},
                                                           {"name", str("_id_")}}));
}

TEST_F(IndexDdl, SizesCountIdKeysAndEntryKeys) {
  EXPECT_TRUE(sizes("none").empty());
  ASSERT_TRUE(*create("c", "a_1", {{"a", i32(1)}}));
  ASSERT_TRUE(*create("c", "s", {{"zz", i32(1)}}, {{"sparse", Value(true)}}));
  ASSERT_TRUE(*create("c", "n", {{"zz", i32(1)}}));
  // Indexes exist but hold no keys, and an index without keys is left out of the result instead of
  // being shown as 0.
  EXPECT_TRUE(sizes("c").empty());
  put("c", {{"_id", str("k1")}, {"a", str("x")}});
  put("c", {{"_id", i32(7)}, {"a", i32(1)}});
  // The documents were stored without index entries, so the indexes made earlier are still empty.
  // Dropping and creating them again builds entries from the stored rows. "s" is left alone, since
  // a sparse index has nothing to hold for the missing "zz".
  ASSERT_TRUE(*drop_index(storage(), "db", "c", "a_1"));
  ASSERT_TRUE(*create("c", "a_1", {{"a", i32(1)}}));
  ASSERT_TRUE(*drop_index(storage(), "db", "c", "n"));
  ASSERT_TRUE(*create("c", "n", {{"zz", i32(1)}}));
  auto s = session();
  auto records = scan_collection_records(s, "db", "c");
  ASSERT_TRUE(records);
  std::int64_t id_bytes = 0;
  std::int64_t a_bytes = 0;
  for (const StoredRecord& r : *records) {
    id_bytes += static_cast<std::int64_t>(r.id_key.size());
    auto d = decode_stored_doc(r.doc);
    // Rebuilds each entry key from the stored value and RecordId, so the expected size follows the
    // encoding instead of a fixed number.
    a_bytes += static_cast<std::int64_t>(
        index_entry_key(*core::encode_sort_key(*d->get("a")), r.record_id).size());
  }
  // Null entries: rank byte, separator, RecordId.
  EXPECT_TRUE(core::identical(
      sizes("c"), Document{{"_id_", i64(id_bytes)}, {"a_1", i64(a_bytes)}, {"n", i64(2 * 11)}}));
}

TEST_F(IndexDdl, DropOneLeavesNeighboursAlone) {
  put("c", {{"_id", i32(1)}, {"a", i32(1)}, {"b", i32(1)}});
  put("c2", {{"_id", i32(1)}, {"a", i32(1)}});
  ASSERT_TRUE(*create("c", "a_1", {{"a", i32(1)}}));
  // This name begins with "a_1", and "c2" has an index with the very same name. The drop must
  // match collection and name in full, or it would take entries from either neighbour.
  ASSERT_TRUE(*create("c", "a_1_b_1", {{"a", i32(1)}, {"b", i32(1)}}));
  ASSERT_TRUE(*create("c2", "a_1", {{"a", i32(1)}}));
  // Taken before both drops. The total may grow by one only, which shows that dropping the unknown
  // name "nope" logs nothing.
  const std::size_t before = command_entries().size();
  EXPECT_FALSE(*drop_index(storage(), "db", "c", "nope"));
  EXPECT_TRUE(*drop_index(storage(), "db", "c", "a_1"));
  EXPECT_EQ(listed_names("c"), (std::vector<std::string>{"_id_", "a_1_b_1"}));
  EXPECT_EQ(entry_rows("c"), 1u);
  EXPECT_EQ(entry_rows("c2"), 1u);
  EXPECT_TRUE(sizes("c").contains("a_1_b_1"));
  EXPECT_FALSE(sizes("c").contains("a_1"));
  const auto cmds = command_entries();
  ASSERT_EQ(cmds.size(), before + 1);
  EXPECT_TRUE(core::identical(cmds.back(), Document{{"dropIndexes", str("c")},
                                                    {"index", str("a_1")},
                                                    {"key", doc({{"a", i32(1)}})}}));
}

TEST_F(IndexDdl, DropOfAnUndecodableRowLogsAnEmptyKey) {
  ASSERT_TRUE(*create("c", "a_1", {{"a", i32(1)}}));
  {
    auto s = session();
    orvandel::testing::TestTransaction transaction(s);
    auto cursor = s.open_cursor(kIndexesTable);
    ASSERT_TRUE(cursor->set_key_sss("db", "c", "a_1"));
    cursor->set_value_u("garbage");
    // The key is already present from the create, and the insert replaces its value. The catalog
    // row now exists but cannot be decoded, so the drop still succeeds and has no key pattern to
    // log.
    ASSERT_TRUE(cursor->insert());
    transaction.commit();
  }
  EXPECT_TRUE(*drop_index(storage(), "db", "c", "a_1"));
  EXPECT_TRUE(core::identical(command_entries().back(), Document{{"dropIndexes", str("c")},
                                                                 {"index", str("a_1")},
                                                                 {"key", doc({})}}));
}

TEST_F(IndexDdl, DropAllLogsEveryIndexInCatalogOrderAtTheEnd) {
  EXPECT_EQ(*drop_all_indexes(storage(), "db", "none"), 0u);
  put("c", {{"_id", i32(1)}, {"a", i32(1)}});
  // Created in the order z, a, m, so that the logged order a, m, z can come only from the catalog.
  // The descending key of "a" also shows that each entry carries its own pattern.
  ASSERT_TRUE(*create("c", "z", {{"z", i32(1)}}));
  ASSERT_TRUE(*create("c", "a", {{"a", i32(-1)}}));
  ASSERT_TRUE(*create("c", "m", {{"m", i32(1)}}));
  const auto before = entries();
  auto dropped = drop_all_indexes(storage(), "db", "c");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(*dropped, 3u);
  EXPECT_EQ(listed_names("c"), std::vector<std::string>{"_id_"});
  EXPECT_EQ(entry_rows("c"), 0u);
  // Reading starts one past the last earlier sequence number, which leaves just the entries of the
  // drop.
  const auto after = entries(before.back().first + 1);
  ASSERT_EQ(after.size(), 3u);
  const char* names[] = {"a", "m", "z"};
  const char* fields[] = {"a", "m", "z"};
  for (int i = 0; i < 3; ++i) {
    const Document& o = *after[i].second.get("o")->as_document();
    EXPECT_EQ(*o.get("index")->as_string(), names[i]);
    EXPECT_TRUE(core::identical(*o.get("key"), doc({{fields[i], i32(i == 0 ? -1 : 1)}})));
  }
  // One append: consecutive numbers, one wall time.
  EXPECT_EQ(after[2].first, after[0].first + 2);
  EXPECT_TRUE(core::identical(*after[0].second.get("wall"), *after[2].second.get("wall")));
  // "_id_" is still there but is neither dropped nor counted, so a second call returns 0.
  EXPECT_EQ(*drop_all_indexes(storage(), "db", "c"), 0u);
}

}  // namespace
}  // namespace orvandel::storage
