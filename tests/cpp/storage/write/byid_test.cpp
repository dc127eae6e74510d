// By-id operations through the storage handle: stored forms, oplog entries
// and pre-images, unique indexes, the size limit and saturated id keys.
#include "storage/write/byid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/documents/id_key.hpp"
#include "storage/index/catalog.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/oplog/reading.hpp"
#include "tests/cpp/core/bson/bson_bytes.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/test_transaction.hpp"

namespace orvandel::storage {
namespace {

using core::Document;
using core::Value;
using testing_support::encode;
using testing_support::field_names;

// Works on collection c of database db through the single-document calls. Their results are often
// nested: the outer part says whether the call worked, the inner one whether a document or value
// was there.
class ById : public testing_support::OpenStorage {
 protected:
  // Reads the row by its id and decodes it, so a test can compare fields without caring how the
  // row was encoded.
  Document stored(const Value& id) {
    auto found = find_by_id(storage(), "db", "c", id);
    EXPECT_TRUE(found) << found.error().display();
    EXPECT_TRUE(*found);
    auto doc = core::decode_document(**found);
    EXPECT_TRUE(doc);
    return *doc;
  }
  // Has to come before the writes whose old documents a test wants to read back.
  void enable_pre_images() {
    Document options{{"changeStreamPreAndPostImages", Value(Document{{"enabled", Value(true)}})}};
    ASSERT_TRUE(set_collection_options(storage(), "db", "c", options));
  }
};

TEST_F(ById, InsertLogsTheDocumentAsDecodedWithAGeneratedIdLast) {
  auto key = insert_one(storage(), "db", "c", encode({{"a", Value(std::int32_t{1})}}));
  ASSERT_TRUE(key) << key.error().display();
  auto docs = scan_collection(storage(), "db", "c");
  ASSERT_TRUE(docs);
  ASSERT_EQ(docs->size(), 1u);
  auto row = core::decode_document(docs->front());
  // The row has the generated _id in front, while the entry's o further down keeps the decoded
  // order with _id at the end.
  EXPECT_EQ(field_names(*row), (std::vector<std::string>{"_id", "a"}));
  auto log = entries();
  ASSERT_EQ(log.size(), 1u);
  const Document& entry = log[0].second;
  EXPECT_EQ(field_names(entry),
            (std::vector<std::string>{"op", "ns", "ui", "o", "o2", "ts", "wall"}));
  EXPECT_EQ(*entry.get("op"), Value("i"));
  EXPECT_EQ(*entry.get("ns"), Value("db.c"));
  const Document& o = entry.get("o")->get<Document>();
  EXPECT_EQ(field_names(o), (std::vector<std::string>{"a", "_id"}));
  // Taken from the row, so this also shows that the row and the entry got the same generated _id.
  EXPECT_EQ(entry.get("o2")->get<Document>(), (Document{{"_id", *row->get("_id")}}));
  auto uuid = collection_uuid(storage(), "db", "c");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(*entry.get("ui"), uuid_binary(*uuid));
}

TEST_F(ById, ReplaceAndDeleteLogTheirEntriesWithPreImages) {
  enable_pre_images();
  // Given with _id last, so that the pre-image of the replacement, which has it first, is seen to
  // come from the stored row.
  ASSERT_TRUE(insert_one(storage(), "db", "c",
                         encode({{"a", Value(std::int32_t{1})}, {"_id", Value(std::int32_t{7})}})));
  // The caller's _id is overridden by the requested one, in place.
  auto replaced = replace_by_id(storage(), "db", "c", Value(std::int32_t{7}),
                                encode({{"b", Value(std::int32_t{2})}, {"_id", Value("other")}}));
  ASSERT_TRUE(replaced && *replaced);
  auto deleted = delete_by_id(storage(), "db", "c", Value(std::int32_t{7}));
  ASSERT_TRUE(deleted && *deleted);
  // One entry for each call, in order: insert at 0, replacement at 1, deletion at 2.
  auto log = entries();
  ASSERT_EQ(log.size(), 3u);
  const Document& update = log[1].second;
  EXPECT_EQ(*update.get("op"), Value("u"));
  // The caller gave b before _id. An update logs _id first, unlike an insert, which logs the order
  // it decoded.
  EXPECT_EQ(field_names(update.get("o")->get<Document>()), (std::vector<std::string>{"_id", "b"}));
  EXPECT_EQ(*update.get("o")->get<Document>().get("_id"), Value(std::int32_t{7}));
  EXPECT_EQ(update.get("o2")->get<Document>(), (Document{{"_id", Value(std::int32_t{7})}}));
  const Document& removal = log[2].second;
  EXPECT_EQ(*removal.get("op"), Value("d"));
  EXPECT_EQ(removal.get("o")->get<Document>(), (Document{{"_id", Value(std::int32_t{7})}}));
  EXPECT_EQ(removal.get("o2")->get<Document>(), (Document{{"_id", Value(std::int32_t{7})}}));
  // Pre-images: the old documents, _id first.
  auto insert_pre = read_preimage(storage(), log[0].first);
  ASSERT_TRUE(insert_pre);
  // An insert replaces nothing, so its entry has no pre-image although the collection records
  // them.
  EXPECT_FALSE(*insert_pre);
  auto update_pre = read_preimage(storage(), log[1].first);
  ASSERT_TRUE(update_pre && *update_pre);
  EXPECT_EQ(**update_pre, encode({{"_id", Value(std::int32_t{7})}, {"a", Value(std::int32_t{1})}}));
  auto delete_pre = read_preimage(storage(), log[2].first);
  ASSERT_TRUE(delete_pre && *delete_pre);
  // The deletion's old document is the replacement, not the document first inserted.
  EXPECT_EQ(**delete_pre, encode({{"_id", Value(std::int32_t{7})}, {"b", Value(std::int32_t{2})}}));
}

TEST_F(ById, WithTheOplogOffNothingIsLoggedOrNumbered) {
  storage().write_oplog = false;
  ASSERT_TRUE(insert_one(storage(), "db", "c", encode({{"_id", Value(std::int32_t{1})}})));
  ASSERT_TRUE(replace_by_id(storage(), "db", "c", Value(std::int32_t{1}), encode({})));
  ASSERT_TRUE(delete_by_id(storage(), "db", "c", Value(std::int32_t{1})));
  EXPECT_TRUE(entries().empty());
  // The oplog state is read under its mutex. A next number still at 1 shows that none was
  // reserved, which an empty log alone would not prove.
  std::scoped_lock guard(storage().runtime->oplog.mutex);
  EXPECT_EQ(storage().runtime->oplog.state.next_seq, 1);
}

TEST_F(ById, ATooLargeReplacementRollsBackAndKeepsTheDocument) {
  ASSERT_TRUE(insert_one(storage(), "db", "c", encode({{"_id", Value(std::int32_t{1})}})));
  // As long as the whole limit, so the field's own framing and the _id push the document over it.
  std::string big(kMaxDocumentSize, 'x');
  auto replaced = replace_by_id(storage(), "db", "c", Value(std::int32_t{1}),
                                encode({{"s", Value(big)}}));
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(replaced.error().is(StorageErrorKind::DocumentTooLarge));
  EXPECT_EQ(stored(Value(std::int32_t{1})), (Document{{"_id", Value(std::int32_t{1})}}));
  // Only the insert's entry is there; the refused replacement logged nothing.
  EXPECT_EQ(entries().size(), 1u);
}

TEST_F(ById, UniqueIndexesRefuseInsertsAndReplacements) {
  {
    // The index is declared by writing its catalog row while the collection is still empty, so
    // there are no documents to build entries for. The block ends the session and the transaction
    // before the storage's own calls begin.
    auto scope = catalog_scope();
    auto s = session();
    testing::TestTransaction transaction(s);
    // Creates the collection in the same transaction as the index row, so both appear together at
    // the commit. An assertion that fails before it rolls both back.
    ASSERT_TRUE(ensure_collection(s, scope, "db", "c", false, ignore_blocking()));
    ASSERT_TRUE(write_index_catalog_row(
        s, scope, "db", "c", "a_1",
        index_catalog_row(Document{{"a", Value(std::int32_t{1})}},
                          Document{{"unique", Value(true)},
                                   {"entryFormat", Value(std::int32_t{kIndexEntryFormat})}})));
    transaction.commit();
  }
  ASSERT_TRUE(insert_one(storage(), "db", "c",
                         encode({{"_id", Value(std::int32_t{1})}, {"a", Value(std::int32_t{5})}})));
  ASSERT_TRUE(insert_one(storage(), "db", "c",
                         encode({{"_id", Value(std::int32_t{2})}, {"a", Value(std::int32_t{6})}})));
  auto dup = insert_one(storage(), "db", "c",
                        encode({{"_id", Value(std::int32_t{3})}, {"a", Value(std::int32_t{5})}}));
  ASSERT_FALSE(dup);
  // A clash in a unique index is DuplicateKey and names the index; a clash of the _id is a
  // different kind, DuplicateId.
  ASSERT_TRUE(dup.error().is(StorageErrorKind::DuplicateKey));
  EXPECT_EQ(dup.error().unique_conflict()->index, "a_1");
  // Replacing a document with its own key is no conflict; taking another's is.
  ASSERT_TRUE(replace_by_id(storage(), "db", "c", Value(std::int32_t{1}),
                            encode({{"a", Value(std::int32_t{5})}, {"z", Value(true)}})));
  auto clash = replace_by_id(storage(), "db", "c", Value(std::int32_t{2}),
                             encode({{"a", Value(std::int32_t{5})}}));
  // Document 2 asks for 5, which document 1 holds. The refusal leaves document 2 with its 6, on
  // which the last step depends.
  ASSERT_FALSE(clash);
  EXPECT_TRUE(clash.error().is(StorageErrorKind::DuplicateKey));
  // Moving a key frees the old one; deleting frees it too.
  ASSERT_TRUE(replace_by_id(storage(), "db", "c", Value(std::int32_t{1}),
                            encode({{"a", Value(std::int32_t{9})}})));
  // Document 1 has moved from 5 to 9, so document 4 can take the 5 that was refused to document 3.
  ASSERT_TRUE(insert_one(storage(), "db", "c",
                         encode({{"_id", Value(std::int32_t{4})}, {"a", Value(std::int32_t{5})}})));
  // Removes document 2 together with its key 6, which document 5 then takes.
  ASSERT_TRUE(delete_by_id(storage(), "db", "c", Value(std::int32_t{2})));
  ASSERT_TRUE(insert_one(storage(), "db", "c",
                         encode({{"_id", Value(std::int32_t{5})}, {"a", Value(std::int32_t{6})}})));
}

TEST_F(ById, SaturatedIdKeysAreCheckedByExactValue) {
  // An id key can saturate for very large numbers and for those very close to zero, whereas 1e100
  // still has a key of its own.
  ASSERT_TRUE(id_key_is_saturated(*encode_id_key(Value(1e200))));
  ASSERT_TRUE(id_key_is_saturated(*encode_id_key(Value(-1e-200))));
  ASSERT_FALSE(id_key_is_saturated(*encode_id_key(Value(1e100))));
  ASSERT_TRUE(insert_one(storage(), "db", "c", encode({{"_id", Value(1e200)}})));
  EXPECT_EQ(stored(Value(1e200)), (Document{{"_id", Value(1e200)}}));
  // Another number with the same (saturated) key is not this document.
  for (const Value& other : {Value(1e201), Value(1e-200)}) {
    auto found = find_by_id(storage(), "db", "c", other);
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
    // A miss is a successful call that answers false. Neither the replacement nor the deletion may
    // touch the stored 1e200, which the last deletion still has to find.
    auto replaced = replace_by_id(storage(), "db", "c", other, encode({}));
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(*replaced);
    auto deleted = delete_by_id(storage(), "db", "c", other);
    ASSERT_TRUE(deleted);
    EXPECT_FALSE(*deleted);
  }
  // The limit: a second saturated _id in the collection is a duplicate.
  auto second = insert_one(storage(), "db", "c", encode({{"_id", Value(1e300)}}));
  // Refused although 1e300 is not equal to the stored 1e200: lookups compare the exact value, but
  // inserts allow the saturated key only once.
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(StorageErrorKind::DuplicateId));
  auto deleted = delete_by_id(storage(), "db", "c", Value(1e200));
  ASSERT_TRUE(deleted && *deleted);
}

TEST_F(ById, TimeseriesIdKeysCarryTheSuffix) {
  // Set before the first insert, since the option decides what form the id keys take.
  ASSERT_TRUE(set_collection_options(storage(), "db", "ts",
                                     Document{{"timeseries", Value(Document{})}}));
  auto key = insert_one(storage(), "db", "ts", encode({{"_id", Value(std::int32_t{1})}}));
  ASSERT_TRUE(key);
  auto plain = encode_id_key(Value(std::int32_t{1}));
  // The key is the usual one for the _id with 10 more bytes behind it, so it still begins with the
  // plain key.
  ASSERT_EQ(key->size(), plain->size() + 10);
  EXPECT_EQ(key->substr(0, plain->size()), *plain);
  // Two documents with one _id live side by side.
  auto again = insert_one(storage(), "db", "ts", encode({{"_id", Value(std::int32_t{1})}}));
  ASSERT_TRUE(again);
  // The bytes after the plain key differ from one insert to the next, which is why the second one
  // is no duplicate.
  EXPECT_NE(*again, *key);
  auto pairs = scan_docs_after_id_key(storage(), "db", "ts", std::nullopt);
  ASSERT_TRUE(pairs);
  ASSERT_EQ(pairs->size(), 2u);
  // With no key to start after, the scan covers both documents and gives the one inserted first in
  // front.
  EXPECT_EQ((*pairs)[0].first, *key);
}

// An insert stores and logs the decoded document encoded again (the row with
// `_id` first, the entry as decoded, a generated `_id` last), whether the
// caller's bytes are kept as they are or the document is encoded anew.
TEST_F(ById, InsertStoresAndLogsTheEncodedFormOfWhatWasDecoded) {
  using core::test::doc;
  using core::test::elem;
  using core::test::int32;
  using core::test::str;
  // Builds a bare Int32 _id element (0x10 is its BSON type), so that each case can put it at any
  // place in the document, or in two places.
  const auto id = [](std::int32_t n) { return elem(0x10, "_id", int32(n)); };
  core::ObjectId oid;
  for (std::uint8_t i = 0; i < 12; ++i) oid.bytes[i] = static_cast<std::uint8_t>(i + 1);
  // Holds values that a careless round trip would change, such as negative zero, a string with a
  // zero byte inside (its length of 5 is passed for that reason) and empty containers.
  const Document every_type{
      {"_id", Value(std::int32_t{3})},
      {"double", Value(-0.0)},
      {"string", Value(std::string("h\xC3\xA9\0x", 5))},
      {"doc", Value(Document{{"x", Value(Document{})}})},
      {"array", Value(core::Array{Value(1.5), Value(core::Array{}), Value(Document{})})},
      {"binary", Value(core::Binary{0, std::string("\0\1", 2)})},
      {"binary_old", Value(core::Binary{2, "ab"})},
      {"uuid", Value(core::Binary{4, std::string(16, '\x07')})},
      {"undefined", Value(core::Undefined{})},
      {"oid", Value(oid)},
      {"bool", Value(false)},
      {"date", Value(core::DateTime{-5})},
      {"null", Value(core::Null{})},
      {"regex", Value(core::Regex{"^a", "imx"})},
      {"dbpointer", Value(core::DbPointer{"db.x", oid})},
      {"code", Value(core::JavaScriptCode{"f()"})},
      {"symbol", Value(core::Symbol{"s"})},
      {"code_w_scope", Value(core::JavaScriptCodeWithScope{"g()", Document{{"v", Value(1.0)}}})},
      {"int32", Value(std::int32_t{-1})},
      {"timestamp", Value(core::Timestamp{1, 2})},
      {"int64", Value(std::int64_t{1} << 40)},
      {"decimal", Value(*core::Decimal128::from_string("1.5"))},
      {"minkey", Value(core::MinKey{})},
      {"maxkey", Value(core::MaxKey{})},
  };
  struct Case {
    const char* what;
    core::Bytes bytes;
  };
  // Written as raw elements so that repeated names, odd array keys and bytes after the end reach
  // the decoder as they are. The _id values differ from case to case, because the documents all go
  // into one collection and a reused one would be refused as a duplicate.
  const std::vector<Case> cases{
      {"_id first", doc(id(1) + elem(0x02, "name", str("x")) + elem(0x01, "s", std::string(8, '\0')))},
      {"_id last", doc(elem(0x02, "a", str("x")) + id(2))},
      {"every type", encode(every_type)},
      {"repeated name", doc(id(4) + elem(0x10, "a", int32(1)) + elem(0x10, "a", int32(2)))},
      {"repeated _id", doc(elem(0x10, "a", int32(1)) + id(5) + id(6))},
      {"array keys out of order",
       doc(id(7) + elem(0x04, "t", doc(elem(0x02, "1", str("a")) + elem(0x02, "0", str("b")))))},
      {"nested repeated name",
       doc(id(8) + elem(0x03, "d", doc(elem(0x0A, "x", "") + elem(0x08, "x", std::string(1, '\1')))))},
      {"regex options unsorted", doc(id(9) + elem(0x0B, "r", std::string("a\0xi\0", 5)))},
      {"bytes after the declared length", doc(id(10) + elem(0x0A, "n", "")) + "\x01\x02"},
      {"no _id", doc(elem(0x10, "a", int32(1)))},
      {"no _id, repeated name", doc(elem(0x10, "a", int32(1)) + elem(0x10, "a", int32(2)))},
      {"empty", doc("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Tests the preparation by itself first, which also covers the cases without an _id: the
    // generated one is in the prepared document, so the expected bytes can be made from it.
    auto prepared = prepare_insert(c.bytes);
    ASSERT_TRUE(prepared) << prepared.error().display();
    EXPECT_EQ(prepared->logged, encode(prepared->doc));
    auto id_first = encode_doc_id_first(prepared->doc);
    ASSERT_TRUE(id_first);
    // The logged form keeps the decoded order, while the stored form has _id first; for a document
    // that already begins with _id the two are equal.
    EXPECT_EQ(prepared->stored(), *id_first);

    // Through the operation, for documents that bring their own `_id`.
    auto decoded = core::decode_document(c.bytes);
    ASSERT_TRUE(decoded);
    const Value* given_id = decoded->get("_id");
    // The insert would generate an _id of its own, and the test would have no value to look the
    // row up by.
    if (given_id == nullptr) continue;
    // The number of the newest entry so far, or 0 in an empty log. Reading from the next number on
    // finds only what this insert writes.
    const std::int64_t last = entries().empty() ? 0 : entries().back().first;
    ASSERT_TRUE(insert_one(storage(), "db", "c", c.bytes));
    auto row = find_by_id(storage(), "db", "c", *given_id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(**row, *encode_doc_id_first(*decoded));
    auto log = read_oplog(storage(), last + 1, 10);
    ASSERT_TRUE(log);
    // Up to 10 entries were asked for, so a single one shows that the insert logged nothing else.
    ASSERT_EQ(log->size(), 1u);
    // An embedded document field starts with type byte 3, then its name and a zero byte. With the
    // encoded document behind it, the search in the raw entry finds o only if its bytes match
    // exactly; decoding the entry first could hide a difference.
    const core::Bytes o = std::string("\x03o\0", 3) + encode(*decoded);
    EXPECT_NE(log->front().second.find(o), std::string::npos);
  }
}

TEST_F(ById, MalformedAndUnsupportedInputsAreRefused) {
  // Three bytes are too few even for the four-byte length that begins every BSON document.
  auto bad = insert_one(storage(), "db", "c", std::string("\x05\x00\x00", 3));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(StorageErrorKind::Bson));
  // A Symbol has no sort key.
  auto symbol = find_by_id(storage(), "db", "c", Value(core::Symbol{"s"}));
  ASSERT_FALSE(symbol);
  EXPECT_TRUE(symbol.error().is(StorageErrorKind::UnsupportedId));
  auto created = collection_exists(storage(), "db", "c");
  ASSERT_TRUE(created);
  // Neither refused call created the collection as a side effect.
  EXPECT_FALSE(*created);
}

}  // namespace
}  // namespace orvandel::storage
