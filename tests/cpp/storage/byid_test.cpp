// By-id operations through the storage handle: stored forms, oplog entries
// and pre-images, unique indexes, the size limit and saturated id keys.
#include "storage/byid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/bson/codec.hpp"
#include "storage/catalog.hpp"
#include "storage/document_store.hpp"
#include "storage/id_key.hpp"
#include "storage/index/catalog.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/oplog/reading.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"

namespace orvandel::storage {
namespace {

using core::Document;
using core::Value;
using testing_support::encode;
using testing_support::field_names;

// Runs inserts, finds, replacements and deletes by _id against the storage the base fixture opens,
// and compares what they leave behind: the stored document, the oplog entries and the pre-images.
// Each log item pairs a key with its entry, and that key is what looks up the pre-image. Results
// have two layers: the outer one fails on an error, the inner one tells whether a document was
// there.
class ById : public testing_support::OpenStorage {
 protected:
  Document stored(const Value& id) {
    auto found = find_by_id(storage(), "db", "c", id);
    EXPECT_TRUE(found) << found.error().display();
    EXPECT_TRUE(*found);
    auto doc = core::decode_document(**found);
    EXPECT_TRUE(doc);
    return *doc;
  }
  // Called before the writes, so that the option is already set when the replacement and the
  // delete run.
  void enable_pre_images() {
    Document options{{"changeStreamPreAndPostImages", Value(Document{{"enabled", Value(true)}})}};
    ASSERT_TRUE(set_collection_options(storage(), "db", "c", options));
  }
};

TEST_F(ById, InsertLogsTheDocumentAsDecodedWithAGeneratedIdLast) {
  // No _id is given, so the insert has to generate one.
  auto key = insert_one(storage(), "db", "c", encode({{"a", Value(std::int32_t{1})}}));
  ASSERT_TRUE(key) << key.error().display();
  auto docs = scan_collection(storage(), "db", "c");
  ASSERT_TRUE(docs);
  ASSERT_EQ(docs->size(), 1u);
  auto row = core::decode_document(docs->front());
  // The stored form puts _id first, whereas the logged document below keeps the decoded order and
  // has the new _id at the end.
  EXPECT_EQ(field_names(*row), (std::vector<std::string>{"_id", "a"}));
  auto log = entries();
  ASSERT_EQ(log.size(), 1u);
  const Document& entry = log[0].second;
  // The comparison covers the order of the entry's fields as well as their presence.
  EXPECT_EQ(field_names(entry),
            (std::vector<std::string>{"op", "ns", "ui", "o", "o2", "ts", "wall"}));
  EXPECT_EQ(*entry.get("op"), Value("i"));
  EXPECT_EQ(*entry.get("ns"), Value("db.c"));
  const Document& o = entry.get("o")->get<Document>();
  EXPECT_EQ(field_names(o), (std::vector<std::string>{"a", "_id"}));
  // The id comes from the stored row, which shows that the row and the log got the same generated
  // value.
  EXPECT_EQ(entry.get("o2")->get<Document>(), (Document{{"_id", *row->get("_id")}}));
  auto uuid = collection_uuid(storage(), "db", "c");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(*entry.get("ui"), uuid_binary(*uuid));
}

TEST_F(ById, ReplaceAndDeleteLogTheirEntriesWithPreImages) {
  enable_pre_images();
  // _id is sent last on purpose: the pre-image checked below must have it first.
  ASSERT_TRUE(insert_one(storage(), "db", "c",
                         encode({{"a", Value(std::int32_t{1})}, {"_id", Value(std::int32_t{7})}})));
  // The caller's _id is overridden by the requested one, in place.
  auto replaced = replace_by_id(storage(), "db", "c", Value(std::int32_t{7}),
                                encode({{"b", Value(std::int32_t{2})}, {"_id", Value("other")}}));
  ASSERT_TRUE(replaced && *replaced);
  auto deleted = delete_by_id(storage(), "db", "c", Value(std::int32_t{7}));
  ASSERT_TRUE(deleted && *deleted);
  auto log = entries();
  // Insert, replacement and delete; setting the collection options shows no entry of its own.
  ASSERT_EQ(log.size(), 3u);
  const Document& update = log[1].second;
  EXPECT_EQ(*update.get("op"), Value("u"));
  // The replacement is logged with _id first although the caller sent b before it.
  EXPECT_EQ(field_names(update.get("o")->get<Document>()), (std::vector<std::string>{"_id", "b"}));
  EXPECT_EQ(*update.get("o")->get<Document>().get("_id"), Value(std::int32_t{7}));
  EXPECT_EQ(update.get("o2")->get<Document>(), (Document{{"_id", Value(std::int32_t{7})}}));
  const Document& removal = log[2].second;
  EXPECT_EQ(*removal.get("op"), Value("d"));
  // A delete logs only the id, in both o and o2; the old content is found in the pre-image alone.
  EXPECT_EQ(removal.get("o")->get<Document>(), (Document{{"_id", Value(std::int32_t{7})}}));
  EXPECT_EQ(removal.get("o2")->get<Document>(), (Document{{"_id", Value(std::int32_t{7})}}));
  // Pre-images: the old documents, _id first.
  auto insert_pre = read_preimage(storage(), log[0].first);
  ASSERT_TRUE(insert_pre);
  // An insert has no old document, so the read succeeds and comes back empty.
  EXPECT_FALSE(*insert_pre);
  auto update_pre = read_preimage(storage(), log[1].first);
  ASSERT_TRUE(update_pre && *update_pre);
  // Compared as encoded bytes, so a different field order or number type would fail.
  EXPECT_EQ(**update_pre, encode({{"_id", Value(std::int32_t{7})}, {"a", Value(std::int32_t{1})}}));
  auto delete_pre = read_preimage(storage(), log[2].first);
  ASSERT_TRUE(delete_pre && *delete_pre);
  EXPECT_EQ(**delete_pre, encode({{"_id", Value(std::int32_t{7})}, {"b", Value(std::int32_t{2})}}));
}

TEST_F(ById, WithTheOplogOffNothingIsLoggedOrNumbered) {
  storage().write_oplog = false;
  ASSERT_TRUE(insert_one(storage(), "db", "c", encode({{"_id", Value(std::int32_t{1})}})));
  ASSERT_TRUE(replace_by_id(storage(), "db", "c", Value(std::int32_t{1}), encode({})));
  ASSERT_TRUE(delete_by_id(storage(), "db", "c", Value(std::int32_t{1})));
  EXPECT_TRUE(entries().empty());
  // The oplog state is shared, so it is read under its mutex.
  std::scoped_lock guard(storage().oplog_state->mutex);
  // Still the first number: the three writes took none from the sequence.
  EXPECT_EQ(storage().oplog_state->state.next_seq, 1);
}

TEST_F(ById, ATooLargeReplacementRollsBackAndKeepsTheDocument) {
  ASSERT_TRUE(insert_one(storage(), "db", "c", encode({{"_id", Value(std::int32_t{1})}})));
  // The string alone is as long as the limit, so the field name and the BSON framing push the
  // document over it.
  std::string big(kMaxDocumentSize, 'x');
  auto replaced = replace_by_id(storage(), "db", "c", Value(std::int32_t{1}),
                                encode({{"s", Value(big)}}));
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(replaced.error().is(StorageErrorKind::DocumentTooLarge));
  EXPECT_EQ(stored(Value(std::int32_t{1})), (Document{{"_id", Value(std::int32_t{1})}}));
  // Only the insert's entry remains; a refused replacement must not leave one for a change that
  // never happened.
  EXPECT_EQ(entries().size(), 1u);
}

TEST_F(ById, UniqueIndexesRefuseInsertsAndReplacements) {
  {
    auto s = session();
    ASSERT_TRUE(ensure_collection(s, "db", "c", false));
    // The row is written directly while the collection is still empty, so no earlier document
    // lacks an index entry.
    ASSERT_TRUE(write_index_catalog_row(
        s, "db", "c", "a_1",
        index_catalog_row(Document{{"a", Value(std::int32_t{1})}},
                          Document{{"unique", Value(true)},
                                   {"entryFormat", Value(std::int32_t{kIndexEntryFormat})}})));
  }
  ASSERT_TRUE(insert_one(storage(), "db", "c",
                         encode({{"_id", Value(std::int32_t{1})}, {"a", Value(std::int32_t{5})}})));
  ASSERT_TRUE(insert_one(storage(), "db", "c",
                         encode({{"_id", Value(std::int32_t{2})}, {"a", Value(std::int32_t{6})}})));
  // _id 3 is new, so the refusal can only come from a = 5, which document 1 holds.
  auto dup = insert_one(storage(), "db", "c",
                        encode({{"_id", Value(std::int32_t{3})}, {"a", Value(std::int32_t{5})}}));
  ASSERT_FALSE(dup);
  ASSERT_TRUE(dup.error().is(StorageErrorKind::DuplicateKey));
  EXPECT_EQ(dup.error().unique_conflict()->index, "a_1");
  // Replacing a document with its own key is no conflict; taking another's is.
  ASSERT_TRUE(replace_by_id(storage(), "db", "c", Value(std::int32_t{1}),
                            encode({{"a", Value(std::int32_t{5})}, {"z", Value(true)}})));
  auto clash = replace_by_id(storage(), "db", "c", Value(std::int32_t{2}),
                             encode({{"a", Value(std::int32_t{5})}}));
  ASSERT_FALSE(clash);
  EXPECT_TRUE(clash.error().is(StorageErrorKind::DuplicateKey));
  // Moving a key frees the old one; deleting frees it too.
  ASSERT_TRUE(replace_by_id(storage(), "db", "c", Value(std::int32_t{1}),
                            encode({{"a", Value(std::int32_t{9})}})));
  // Document 1 has just moved from 5 to 9, so a new document can take 5.
  ASSERT_TRUE(insert_one(storage(), "db", "c",
                         encode({{"_id", Value(std::int32_t{4})}, {"a", Value(std::int32_t{5})}})));
  ASSERT_TRUE(delete_by_id(storage(), "db", "c", Value(std::int32_t{2})));
  // 6 belonged to document 2 until its delete.
  ASSERT_TRUE(insert_one(storage(), "db", "c",
                         encode({{"_id", Value(std::int32_t{5})}, {"a", Value(std::int32_t{6})}})));
}

TEST_F(ById, SaturatedIdKeysAreCheckedByExactValue) {
  // Very large and very small doubles both saturate, while 1e100 still gets a key of its own. For
  // a saturated key, equal keys do not prove equal ids.
  ASSERT_TRUE(id_key_is_saturated(*encode_id_key(Value(1e200))));
  ASSERT_TRUE(id_key_is_saturated(*encode_id_key(Value(-1e-200))));
  ASSERT_FALSE(id_key_is_saturated(*encode_id_key(Value(1e100))));
  ASSERT_TRUE(insert_one(storage(), "db", "c", encode({{"_id", Value(1e200)}})));
  EXPECT_EQ(stored(Value(1e200)), (Document{{"_id", Value(1e200)}}));
  // Another number with the same (saturated) key is not this document.
  for (const Value& other : {Value(1e201), Value(1e-200)}) {
    // Each of the three calls must succeed and report no document, rather than act on the stored
    // 1e200.
    auto found = find_by_id(storage(), "db", "c", other);
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
    auto replaced = replace_by_id(storage(), "db", "c", other, encode({}));
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(*replaced);
    auto deleted = delete_by_id(storage(), "db", "c", other);
    ASSERT_TRUE(deleted);
    EXPECT_FALSE(*deleted);
  }
  // The limit: a second saturated _id in the collection is a duplicate.
  auto second = insert_one(storage(), "db", "c", encode({{"_id", Value(1e300)}}));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(StorageErrorKind::DuplicateId));
  // The exact value still finds its document, so the earlier deletes removed nothing.
  auto deleted = delete_by_id(storage(), "db", "c", Value(1e200));
  ASSERT_TRUE(deleted && *deleted);
}

TEST_F(ById, TimeseriesIdKeysCarryTheSuffix) {
  ASSERT_TRUE(set_collection_options(storage(), "db", "ts",
                                     Document{{"timeseries", Value(Document{})}}));
  auto key = insert_one(storage(), "db", "ts", encode({{"_id", Value(std::int32_t{1})}}));
  ASSERT_TRUE(key);
  auto plain = encode_id_key(Value(std::int32_t{1}));
  // The suffix adds ten bytes after the ordinary key, which stays intact as a prefix.
  ASSERT_EQ(key->size(), plain->size() + 10);
  EXPECT_EQ(key->substr(0, plain->size()), *plain);
  // Two documents with one _id live side by side.
  auto again = insert_one(storage(), "db", "ts", encode({{"_id", Value(std::int32_t{1})}}));
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *key);
  // No starting key is given, so the scan covers the collection from its beginning; the first
  // insert comes out first.
  auto pairs = scan_docs_after_id_key(storage(), "db", "ts", std::nullopt);
  ASSERT_TRUE(pairs);
  ASSERT_EQ(pairs->size(), 2u);
  EXPECT_EQ((*pairs)[0].first, *key);
}

TEST_F(ById, MalformedAndUnsupportedInputsAreRefused) {
  // The length is passed explicitly because the bytes contain zeros, which would end a C string.
  // Three bytes cannot even hold BSON's four-byte length.
  auto bad = insert_one(storage(), "db", "c", std::string("\x05\x00\x00", 3));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(StorageErrorKind::Bson));
  // A Symbol has no sort key.
  auto symbol = find_by_id(storage(), "db", "c", Value(core::Symbol{"s"}));
  ASSERT_FALSE(symbol);
  EXPECT_TRUE(symbol.error().is(StorageErrorKind::UnsupportedId));
  auto created = collection_exists(storage(), "db", "c");
  ASSERT_TRUE(created);
  // The refused insert must not have created the collection on its way.
  EXPECT_FALSE(*created);
}

}  // namespace
}  // namespace orvandel::storage
