
/*
 * Tests the batch insert through a real storage: which documents are refused and how each refusal
 * is reported, which bytes are stored and logged, and what a capped collection evicts. A refused
 * document appears in the result's error list, while a failure of the whole call is an error that
 * leaves no document behind. Most tests compare the rows with the oplog entries of the same call,
 * taking the last number beforehand where earlier entries must be left out.
 */
#include "storage/common/api.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/oplog/reading.hpp"
#include "storage/write/capped.hpp"
#include <cmath>
#include <cstdint>
#include "tests/cpp/storage/write/write_fixture.hpp"

namespace orvandel::storage::testing_support {
namespace {

using core::Document;
using core::Value;

class BatchInsertTest : public WriteTest {
 protected:
  // Only a failure of the whole call throws; refused documents come back in the result's errors,
  // for the test to look at.
  InsertResult insert_docs(const std::vector<Document>& batch, bool ordered = true) {
    std::vector<core::Bytes> bytes;
    for (const Document& doc : batch) bytes.push_back(bson(doc));
    auto result = insert(storage(), kDb, kColl, bytes, ordered);
    if (!result) throw std::runtime_error(result.error().display());
    return std::move(*result);
  }
  static Document doc(std::int32_t id, std::int32_t a = 0) {
    return Document{{"_id", Value(id)}, {"a", Value(a)}};
  }
  std::vector<RecordId> record_ids() {
    auto s = session();
    auto records = scan_collection_records(s, kDb, kColl);
    if (!records) throw std::runtime_error(records.error().display());
    std::vector<RecordId> out;
    for (const auto& r : *records) out.push_back(r.record_id);
    return out;
  }
};

// The third document shares only its _id with the first (its a is 9, not 0). Its index is 2,
// counted from zero, and doc(3) after it is not tried, which leaves two rows and two "i" entries.
TEST_F(BatchInsertTest, DuplicateIdStopsAnOrderedBatchAndIsReportedInFull) {
  InsertResult result = insert_docs({doc(1), doc(2), doc(1, 9), doc(3)});
  EXPECT_EQ(result.inserted, 2u);
  ASSERT_EQ(result.errors.size(), 1u);
  const Document expected{
      {"index", Value(2)},
      {"code", Value(11000)},
      {"errmsg", Value("E11000 duplicate key error collection: db.c index: _id_ dup key: { _id: 1 }")},
      {"keyPattern", Value(Document{{"_id", Value(1)}})},
      {"keyValue", Value(Document{{"_id", Value(1)}})}};
  EXPECT_TRUE(core::identical(result.errors[0], expected));
  EXPECT_EQ(docs().size(), 2u);
  EXPECT_EQ(ops(), (std::vector<std::string>{"i", "i"}));
}

// The same kind of clash at index 1, but doc(3) after it still goes in, so documents 1 and 3 are
// stored.
TEST_F(BatchInsertTest, UnorderedBatchGoesOnAfterARefusal) {
  InsertResult result = insert_docs({doc(1), doc(1), doc(3)}, false);
  EXPECT_EQ(result.inserted, 2u);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(*result.errors[0].get("index"), Value(1));
  EXPECT_EQ(docs().size(), 2u);
}

// Each document breaks two rules at once, and the error that is reported shows which rule is
// tested first.
TEST_F(BatchInsertTest, UniqueIndexIsTestedBeforeSizeAndSizeBeforeId) {
  add_unique_index("a_1", Document{{"a", Value(1)}});
  insert_docs({doc(1, 5)});
  // The string alone has the full permitted size, so whatever document holds it is over the limit.
  const std::string big(kMaxDocumentSize, 'x');
  // Unique clash and too large: the clash is reported.
  Document clash{{"_id", Value(2)}, {"a", Value(5)}, {"pad", Value(big)}};
  // Too large with an `_id` already present: the size is reported.
  Document large{{"_id", Value(1)}, {"a", Value(6)}, {"pad", Value(big)}};
  // Unordered, so that the refusal of the first document does not keep the second from being
  // tested.
  InsertResult result = insert_docs({clash, large}, false);
  EXPECT_EQ(result.inserted, 0u);
  ASSERT_EQ(result.errors.size(), 2u);
  EXPECT_EQ(*result.errors[0].get("code"), Value(11000));
  EXPECT_EQ(*result.errors[0].get("keyPattern"), Value(Document{{"a", Value(1)}}));
  EXPECT_EQ(*result.errors[0].get("keyValue"), Value(Document{{"a", Value(5)}}));
  EXPECT_EQ(*result.errors[0].get("errmsg"),
            Value("E11000 duplicate key error collection: db.c index: a_1 dup key: { a: 5 }"));
  EXPECT_EQ(*result.errors[1].get("code"), Value(10334));
  // A duplicate _id would have been reported with a keyPattern, so its absence shows that the size
  // was tested first.
  EXPECT_FALSE(result.errors[1].contains("keyPattern"));
  const std::size_t size = bson(Document{{"_id", Value(1)}, {"a", Value(6)}, {"pad", Value(big)}}).size();
  EXPECT_EQ(*result.errors[1].get("errmsg"),
            Value("object to insert too large. size in bytes: " + std::to_string(size) +
                  ", max size: 16777216"));
}

TEST_F(BatchInsertTest, SizeLimitIsInclusive) {
  // {_id: Int32, p: string of n} encodes to 4 + 9 + (8 + n) + 1 bytes.
  const std::size_t overhead = 22;
  // With the limit at 16777216 the string has 16777194 bytes, and 16777194 + 22 is exactly the
  // limit; one byte more gives the 16777217 of the message below.
  const std::string fits(kMaxDocumentSize - overhead, 'y');
  const std::string over(kMaxDocumentSize - overhead + 1, 'y');
  InsertResult result = insert_docs({Document{{"_id", Value(1)}, {"p", Value(fits)}},
                                     Document{{"_id", Value(2)}, {"p", Value(over)}}},
                                    false);
  EXPECT_EQ(result.inserted, 1u);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(*result.errors[0].get("errmsg"),
            Value("object to insert too large. size in bytes: 16777217, max size: 16777216"));
}

// Four inputs whose bytes differ from a plain encoding with _id first: bytes after the end, no
// _id, a late _id and a repeated name.
TEST_F(BatchInsertTest, StoredBytesAreTheDeclaredOnesOrAReencodingWithIdFirst) {
  core::Bytes first = bson(doc(1));
  // The declared length still covers only the first document, so the tail must not reach the row.
  core::Bytes with_tail = first + "trailing";
  core::Bytes no_id = bson(Document{{"a", Value(1)}});
  core::Bytes id_later = bson(Document{{"a", Value(1)}, {"_id", Value(3)}});
  // {_id: 4, a: 1, a: 2} by hand: the repeat keeps its first place, last value.
  core::Bytes repeated = bson(Document{{"_id", Value(4)}, {"a", Value(1)}, {"b", Value(2)}});
  // The first 'b' byte in the encoding is the name of the third field. Changing it in place leaves
  // the length right and gives two fields named a.
  repeated[repeated.find('b')] = 'a';
  auto result = insert(storage(), kDb, kColl, {with_tail, no_id, id_later, repeated}, true);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->inserted, 4u);
  std::vector<core::Bytes> stored = raw_docs();
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[0], first);
  Document generated = decoded(stored[1]);
  // The generated _id is put in front of a, although the caller's document had only a.
  EXPECT_EQ(generated.at(0).name, "_id");
  EXPECT_TRUE(generated.at(0).value.is<core::ObjectId>());
  EXPECT_EQ(stored[2], bson(Document{{"_id", Value(3)}, {"a", Value(1)}}));
  EXPECT_EQ(stored[3], bson(Document{{"_id", Value(4)}, {"a", Value(2)}}));
  // Each "i" entry carries exactly the stored bytes and {_id}.
  auto all = entries();
  ASSERT_EQ(all.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const Document& entry = all[i].second;
    // Compared as bytes, so that a different field order or number type in the entry would show.
    EXPECT_EQ(bson(*entry.get("o")->as_document()), stored[i]);
    EXPECT_EQ(*entry.get("o2"), Value(Document{{"_id", *decoded(stored[i]).get("_id")}}));
    EXPECT_EQ(*entry.get("ns"), Value("db.c"));
    EXPECT_TRUE(entry.contains("ui"));
  }
}

// A call that fails as a whole also drops the good documents before the bad one, even in an
// unordered batch, and takes no oplog numbers.
TEST_F(BatchInsertTest, AFailureLeavesNothingOfTheCallButRecordIdGaps) {
  insert_docs({doc(1)});
  const std::int64_t seq_before = last_seq();
  // The second document declares 5 bytes but ends in 1 where BSON requires a zero byte. The length
  // is passed explicitly because the string has zero bytes inside.
  auto result = insert(storage(), kDb, kColl, {bson(doc(2)), core::Bytes("\x05\x00\x00\x00\x01", 5)},
                       false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), StorageErrorKind::Bson);
  EXPECT_EQ(docs().size(), 1u);
  EXPECT_EQ(last_seq(), seq_before);
  // An `_id` without a key encoding fails the call as well.
  auto unsupported = insert(storage(), kDb, kColl,
                            {bson(doc(3)), bson(Document{{"_id", Value(core::DbPointer{"a.b", {}})}})}, true);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().kind(), StorageErrorKind::UnsupportedId);
  // A later good insert shows that the collection still works, and its record id makes the gap
  // visible.
  insert_docs({doc(4)});
  std::vector<RecordId> ids = record_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_GT(ids[1], ids[0] + 1);  // the failed calls' record ids are gaps
  EXPECT_EQ(docs()[1], doc(4));
}

TEST_F(BatchInsertTest, EmptyBatchCreatesTheCollectionAndWritesNothing) {
  InsertResult result = insert_docs({});
  EXPECT_EQ(result.inserted, 0u);
  EXPECT_TRUE(result.errors.empty());
  auto exists = collection_exists(storage(), kDb, kColl);
  ASSERT_TRUE(exists);
  // The outer result says that the lookup worked, the inner value that the collection exists.
  EXPECT_TRUE(*exists);
  EXPECT_TRUE(entries().empty());
}

// The uuid is what an entry carries as "ui"; with no entry to write, the insert leaves the
// collection's options without one.
TEST_F(BatchInsertTest, WithTheOplogOffNoUuidIsMade) {
  storage().write_oplog = false;
  insert_docs({doc(1)});
  storage().write_oplog = true;
  auto options = get_collection_options(storage(), kDb, kColl);
  ASSERT_TRUE(options);
  EXPECT_FALSE(options->contains("uuid"));
  EXPECT_TRUE(entries().empty());
}

// --- capped collections ----------------------------------------------------

TEST_F(BatchInsertTest, CappedByCountEvictsTheOldestAfterTheBatchEntries) {
  set_options(Document{{"capped", Value(true)}, {"max", Value(5)}});
  insert_docs({doc(1), doc(2), doc(3)});
  // Numbers from here on belong to the next batch, so the three earlier inserts are left out of
  // the comparison.
  const std::int64_t from = last_seq() + 1;
  insert_docs({doc(4), doc(5), doc(6), doc(7)});
  // Three old documents and four new ones make seven, two over the limit of 5, so documents 1 and
  // 2 go. Their "d" entries follow all four "i" entries, oldest first.
  EXPECT_EQ(docs(), (std::vector<Document>{doc(3), doc(4), doc(5), doc(6), doc(7)}));
  EXPECT_EQ(ops(from), (std::vector<std::string>{"i", "i", "i", "i", "d", "d"}));
  auto all = entries(from);
  EXPECT_EQ(*all[4].second.get("o"), Value(Document{{"_id", Value(1)}}));
  EXPECT_EQ(*all[5].second.get("o2"), Value(Document{{"_id", Value(2)}}));
  // A batch larger than the limit keeps all of itself.
  insert_docs({doc(10), doc(11), doc(12), doc(13), doc(14), doc(15), doc(16)});
  // The seven new documents are over the limit by themselves: all the older ones go, and nothing
  // of the batch does.
  EXPECT_EQ(docs().size(), 7u);
  EXPECT_EQ(docs().front(), doc(10));
}

TEST_F(BatchInsertTest, CappedBySizeIsStrictAndRecordsPreImages) {
  const Document sample = doc(1);
  // The samples differ only in an Int32 value, so they all encode to this size and the limit holds
  // exactly two of them.
  const auto size = static_cast<std::int64_t>(bson(sample).size());
  set_options(Document{{"capped", Value(true)},
                       {"size", Value(2 * size)},
                       {"changeStreamPreAndPostImages", Value(Document{{"enabled", Value(true)}})}});
  insert_docs({doc(1), doc(2)});  // exactly the size: nothing goes
  EXPECT_EQ(docs().size(), 2u);
  const std::int64_t from = last_seq() + 1;
  insert_docs({doc(3)});
  // Three documents take 3 * size, over the limit of 2 * size; removing the oldest brings the
  // total back to the limit, so one eviction is enough.
  EXPECT_EQ(docs(), (std::vector<Document>{doc(2), doc(3)}));
  auto all = entries(from);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(*all[1].second.get("op"), Value("d"));
  // A pre-image is found under the number of its own entry: the eviction has the old document, the
  // insert before it has none.
  auto pre = read_preimage(storage(), all[1].first);
  ASSERT_TRUE(pre && *pre);
  EXPECT_EQ(**pre, bson(doc(1)));
  auto none = read_preimage(storage(), all[0].first);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

struct LimitsCase {
  const char* name;
  Document meta;
  // Written as size, then max. No value at all means that the row sets no limits, which differs
  // from limits that are zero or negative.
  std::optional<CappedLimits> limits;
};

class CappedLimitsTest : public ::testing::TestWithParam<LimitsCase> {};

TEST_P(CappedLimitsTest, ReadsTheCatalogRow) {
  EXPECT_EQ(capped_limits(GetParam().meta), GetParam().limits);
}

// Doubles are cut towards zero (2.9 gives 2), NaN counts as 0 and 1e300 stops at INT64_MAX. The
// flag must be the boolean true, not the number 1, and a size given as a string does not count.
INSTANTIATE_TEST_SUITE_P(
    Rows, CappedLimitsTest,
    ::testing::Values(
        LimitsCase{"int64", Document{{"capped", Value(true)}, {"max", Value(std::int64_t{5})}},
                   CappedLimits{std::nullopt, 5}},
        LimitsCase{"double_truncated",
                   Document{{"capped", Value(true)}, {"max", Value(2.9)}, {"size", Value(-1)}},
                   CappedLimits{-1, 2}},
        LimitsCase{"nan_is_zero", Document{{"capped", Value(true)}, {"size", Value(std::nan(""))}},
                   CappedLimits{0, std::nullopt}},
        LimitsCase{"huge_saturates", Document{{"capped", Value(true)}, {"size", Value(1e300)}},
                   CappedLimits{INT64_MAX, std::nullopt}},
        LimitsCase{"capped_number", Document{{"capped", Value(1)}, {"max", Value(5)}}, std::nullopt},
        LimitsCase{"size_string", Document{{"capped", Value(true)}, {"size", Value("9")}},
                   std::nullopt},
        LimitsCase{"no_capped", Document{{"max", Value(5)}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchInsertTest, CappedWithNegativeMaxEvictsEveryOlderDocument) {
  // A negative limit evicts every older document, never the batch itself.
  set_options(Document{{"capped", Value(true)}, {"max", Value(-1)}});
  // Both stay although the limit is -1, because there is nothing older than this batch to evict.
  insert_docs({doc(1), doc(2)});
  EXPECT_EQ(docs(), (std::vector<Document>{doc(1), doc(2)}));
  insert_docs({doc(3)});
  EXPECT_EQ(docs(), (std::vector<Document>{doc(3)}));
}

}  // namespace
}  // namespace orvandel::storage::testing_support
