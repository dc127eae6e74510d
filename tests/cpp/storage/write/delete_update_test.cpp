/*
 * Checks delete_matching, update_matching and fold_current_date by their counts, errors, stored
 * documents and oplog entries. MatchingWriteTest starts each test from the same three documents,
 * alike in k and told apart by _id and n, and sets from_ to the first sequence number after their
 * insert, so entries(from_) shows what the test itself logged. Calls meant to succeed can use the
 * update helper, which throws on an error, while calls meant to fail use the storage functions
 * directly and inspect the error. The CurrentDateTest cases need no storage: they hand a document
 * and a time in milliseconds to a function and compare what comes back.
 */
#include <cmath>
#include <cstdint>

#include "storage/common/api.hpp"
#include "storage/write/current_date.hpp"
#include "tests/cpp/storage/write/write_fixture.hpp"

namespace orvandel::storage::testing_support {
namespace {

using core::Document;
using core::Value;

class MatchingWriteTest : public WriteTest {
 protected:
  void SetUp() override {
    WriteTest::SetUp();
    // Has to be on before a test writes, since the delete and update tests read pre-images back by
    // sequence number.
    set_options(Document{{"changeStreamPreAndPostImages", Value(Document{{"enabled", Value(true)}})}});
    std::vector<core::Bytes> batch;
    for (std::int32_t i = 1; i <= 3; ++i) {
      batch.push_back(bson(Document{{"_id", Value(i)}, {"k", Value(1)}, {"n", Value(i)}}));
    }
    auto inserted = insert(storage(), kDb, kColl, batch, true);
    ASSERT_TRUE(inserted) << inserted.error().display();
    // Taken after the insert, so the three insert entries lie below from_ and stay out of the
    // tests' counts.
    from_ = last_seq() + 1;
  }

  // Throws because a gtest ASSERT can only be used in a function that returns void; gtest reports
  // the exception as a failure of the test.
  UpdateResult update(const Document& filter, const Document& change, bool multi,
                      bool upsert = false) {
    auto result = update_matching(storage(), kDb, kColl, filter, change, multi, upsert);
    if (!result) throw std::runtime_error(result.error().display());
    return *result;
  }

  std::int64_t from_ = 0;
};

TEST_F(MatchingWriteTest, DeleteHonoursItsLimitAndRecordsPreImages) {
  auto one = delete_matching(storage(), kDb, kColl, Document{{"k", Value(1)}}, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, 1u);
  // The limit of 1 is spent on _id 1, the first match in order, so _id 2 moves to the front.
  EXPECT_EQ(docs().size(), 2u);
  EXPECT_EQ(*docs()[0].get("_id"), Value(2));
  auto all = entries(from_);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(*all[0].second.get("op"), Value("d"));
  // Both o and o2 carry only the _id. The deleted fields k and n can be had only from the
  // pre-image, which is looked up by the entry's sequence number.
  EXPECT_EQ(*all[0].second.get("o"), Value(Document{{"_id", Value(1)}}));
  EXPECT_EQ(*all[0].second.get("o2"), Value(Document{{"_id", Value(1)}}));
  auto pre = read_preimage(storage(), all[0].first);
  // Two levels: the outer result says the read worked, the inner one that a pre-image was found.
  ASSERT_TRUE(pre && *pre);
  EXPECT_EQ(decoded(**pre), (Document{{"_id", Value(1)}, {"k", Value(1)}, {"n", Value(1)}}));

  // A limit above the number of matches is no error: 10 allowed, 2 left, 2 deleted.
  auto rest = delete_matching(storage(), kDb, kColl, Document{{"k", Value(1)}}, 10);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, 2u);
  EXPECT_TRUE(docs().empty());
  auto none = delete_matching(storage(), kDb, kColl, Document{{"k", Value(1)}}, 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  // One entry per deleted document, 1 + 2; the last call deleted nothing and logged nothing.
  EXPECT_EQ(ops(from_), (std::vector<std::string>{"d", "d", "d"}));
}

TEST_F(MatchingWriteTest, DeleteOfAMissingCollectionCreatesNothing) {
  auto none = delete_matching(storage(), kDb, "missing", Document{}, 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  // A count of 0 alone would not show whether the delete had created the collection on its way.
  auto exists = collection_exists(storage(), kDb, "missing");
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);
}

TEST_F(MatchingWriteTest, AnUnsupportedFilterLeavesEveryDocument) {
  // A division by zero has no value: the third document cannot be judged
  // after the first two matched.
  auto put = update(Document{{"_id", Value(3)}}, Document{{"$set", Value(Document{{"n", Value(0)}})}}, false);
  ASSERT_EQ(put.modified, 1u);
  // Read after the preparing update, which logs an entry of its own; from_ would be too early a
  // mark here.
  const std::int64_t before = last_seq();
  // 1 / n gives 1 and 0.5 for the first two documents, both non-zero and so true; n: 0 in the
  // third is the failing case.
  const Document filter{
      {"$expr", Value(Document{{"$divide", Value(core::Array{Value(1), Value("$n")})}})}};
  // A limit of 0 sets no bound, so the delete goes on past two matches and meets the third
  // document.
  auto deleted = delete_matching(storage(), kDb, kColl, filter, 0);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), StorageErrorKind::QueryUnsupported);
  auto updated = update_matching(storage(), kDb, kColl, filter,
                                 Document{{"$set", Value(Document{{"x", Value(1)}})}}, true, false);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().kind(), StorageErrorKind::QueryUnsupported);
  // Documents 1 and 2 had matched in both calls, so three documents without x, and an unmoved
  // sequence number, show that a failed call leaves nothing behind.
  EXPECT_EQ(docs().size(), 3u);
  EXPECT_FALSE(docs()[0].contains("x"));
  EXPECT_EQ(last_seq(), before);
}

// Writes judge documents in order and stop at their limit: a document that
// cannot be judged after the limit is never reached.
TEST_F(MatchingWriteTest, AWriteThatStopsAtItsLimitNeverJudgesTheRest) {
  update(Document{{"_id", Value(3)}}, Document{{"$set", Value(Document{{"n", Value(0)}})}}, false);
  const Document filter{
      {"$expr", Value(Document{{"$divide", Value(core::Array{Value(1), Value("$n")})}})}};
  // With multi off the update ends at _id 1, whose 1 / 1 is true, and the division by zero is not
  // reached.
  const UpdateResult one =
      update(filter, Document{{"$set", Value(Document{{"x", Value(1)}})}}, false);
  EXPECT_EQ(one.matched, 1u);
  EXPECT_EQ(one.modified, 1u);
  // Two matches do not fill a limit of 3, so the third document is judged and the whole delete
  // fails, the first two included.
  auto too_many = delete_matching(storage(), kDb, kColl, filter, 3);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind(), StorageErrorKind::QueryUnsupported);
  EXPECT_EQ(docs().size(), 3u);
  // The same filter succeeds with a limit of 2, which _id 1 and _id 2 fill exactly.
  auto two = delete_matching(storage(), kDb, kColl, filter, 2);
  ASSERT_TRUE(two) << two.error().display();
  EXPECT_EQ(*two, 2u);
  ASSERT_EQ(docs().size(), 1u);
  EXPECT_EQ(*docs()[0].get("_id"), Value(3));
}

TEST_F(MatchingWriteTest, MultiUpdateCountsUnchangedDocumentsAsMatchedOnly) {
  // $max takes n from 1, 2, 3 to 2, 2, 3, which is why the later filter n: 2 finds two documents.
  UpdateResult result = update(Document{{"k", Value(1)}},
                               Document{{"$max", Value(Document{{"n", Value(2)}})}}, true);
  EXPECT_EQ(result.matched, 3u);
  EXPECT_EQ(result.modified, 1u);  // only n: 1 changes
  // Adding 0 matches the documents but changes none, so it must log nothing either.
  result = update(Document{{"k", Value(1)}}, Document{{"$inc", Value(Document{{"n", Value(0)}})}},
                  true);
  EXPECT_EQ(result.modified, 0u);
  result = update(Document{{"n", Value(2)}}, Document{{"$set", Value(Document{{"m", Value(1)}})}},
                  true);
  EXPECT_EQ(result.matched, 2u);
  EXPECT_EQ(result.modified, 2u);
  auto all = entries(from_);
  // One entry from $max, none from $inc and two from $set, so all[1] and all[2] belong to the last
  // call and carry neighbouring sequence numbers.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].first + 1, all[2].first);
  const Document& entry = all[1].second;
  EXPECT_EQ(*entry.get("op"), Value("u"));
  // A reference into all, which has to stay alive while o is used.
  const Document& o = *entry.get("o")->as_document();
  EXPECT_EQ(*o.get("$v"), Value(std::int32_t{2}));
  EXPECT_TRUE(o.contains("diff"));
  auto pre = read_preimage(storage(), all[1].first);
  ASSERT_TRUE(pre && *pre);
  // The pre-image is the document as it stood before $set added m.
  EXPECT_FALSE(decoded(**pre).contains("m"));
}

// _id 1 already has n: 1. It uses up the single update although _id 2 and _id 3 would have
// changed, and an unchanged document gets no oplog entry.
TEST_F(MatchingWriteTest, SingleUpdateStopsAtTheFirstMatchEvenWhenUnchanged) {
  UpdateResult result = update(Document{{"k", Value(1)}},
                               Document{{"$set", Value(Document{{"n", Value(1)}})}}, false);
  EXPECT_EQ(result.matched, 1u);
  EXPECT_EQ(result.modified, 0u);
  EXPECT_TRUE(entries(from_).empty());
}

TEST_F(MatchingWriteTest, ReplacementKeepsTheIdAndRefusesAnother) {
  // A change without operators replaces the document: k and n go, while _id is kept from the
  // stored document.
  UpdateResult result = update(Document{{"_id", Value(2)}}, Document{{"z", Value(1)}}, false);
  EXPECT_EQ(result.modified, 1u);
  EXPECT_EQ(docs()[1], (Document{{"_id", Value(2)}, {"z", Value(1)}}));
  auto entry = entries(from_).back().second;
  // A replacement logs the whole new document in o, not the diff an operator update logs.
  EXPECT_EQ(*entry.get("o"), Value(Document{{"_id", Value(2)}, {"z", Value(1)}}));
  auto refused = update_matching(storage(), kDb, kColl, Document{{"_id", Value(2)}},
                                 Document{{"_id", Value(9)}, {"z", Value(2)}}, false, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), StorageErrorKind::ImmutableField);
  // The refused replacement carried z: 2, so z: 1 shows that the stored document was left alone.
  EXPECT_EQ(*docs()[1].get("z"), Value(1));
}

TEST_F(MatchingWriteTest, UniqueClashFailsTheWholeCall) {
  add_unique_index("m_1", Document{{"m", Value(1)}});
  // Two documents would both take m: 5; the first write is undone too.
  auto clash = update_matching(storage(), kDb, kColl, Document{{"k", Value(1)}},
                               Document{{"$set", Value(Document{{"m", Value(5)}})}}, true, false);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind(), StorageErrorKind::DuplicateKey);
  for (const Document& doc : docs()) EXPECT_FALSE(doc.contains("m"));
  // The entry for the first document's write has to vanish together with that write.
  EXPECT_TRUE(entries(from_).empty());
}

TEST_F(MatchingWriteTest, NanDocumentsAreAlwaysRewritten) {
  update(Document{{"_id", Value(1)}}, Document{{"$set", Value(Document{{"f", Value(std::nan(""))}})}},
         false);
  // Setting n to the 1 it already holds would normally count as unchanged. NaN is not equal to
  // itself, so the old and new documents never compare equal and the write goes ahead.
  UpdateResult result = update(Document{{"_id", Value(1)}},
                               Document{{"$set", Value(Document{{"n", Value(1)}})}}, false);
  EXPECT_EQ(result.modified, 1u);
}

TEST_F(MatchingWriteTest, UpsertSeedsFromTheFilter) {
  // Only plain equalities seed the new document: a, c and x.y are taken over, the $gt on b and the
  // $or are not. The dotted x.y stays one literal field name and is not nested.
  const Document filter{{"a", Value(1)},
                        {"b", Value(Document{{"$gt", Value(2)}})},
                        {"c", Value(Document{{"d", Value(1)}})},
                        {"x.y", Value(1)},
                        {"$or", Value(core::Array{Value(Document{{"q", Value(1)}})})}};
  UpdateResult result =
      update(filter, Document{{"$set", Value(Document{{"e", Value(1)}})}}, false, true);
  EXPECT_EQ(result.matched, 0u);
  EXPECT_EQ(result.modified, 0u);
  ASSERT_TRUE(result.upserted_id);
  // Neither the filter nor the change names an _id, so one is generated.
  EXPECT_TRUE(result.upserted_id->is<core::ObjectId>());
  std::vector<core::Bytes> stored = raw_docs();
  const Document expected{{"_id", *result.upserted_id}, {"a", Value(1)},
                          {"c", Value(Document{{"d", Value(1)}})}, {"x.y", Value(1)},
                          {"e", Value(1)}};
  // Compares bytes, so field order counts: _id, then the filter's fields in their order, then
  // those of $set.
  EXPECT_EQ(stored.back(), bson(expected));
  auto all = entries(from_);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(*all[0].second.get("op"), Value("i"));
  EXPECT_EQ(bson(*all[0].second.get("o")->as_document()), stored.back());

  // Document 1 has n: 1, so the filter for n: 7 finds nothing and the upsert tries to insert a
  // second _id 1.
  auto repeat = update_matching(storage(), kDb, kColl,
                                Document{{"_id", Value(1)}, {"n", Value(7)}},
                                Document{{"$set", Value(Document{{"e", Value(1)}})}}, false, true);
  ASSERT_FALSE(repeat);
  EXPECT_EQ(repeat.error().kind(), StorageErrorKind::DuplicateId);
  // Here result is still that of the first upsert, which has an upserted_id.
  EXPECT_EQ(update_result_document(result).size(), 3u);
}

TEST_F(MatchingWriteTest, UpdateOfAMissingCollectionCreatesItWithTheOplogOff) {
  storage().write_oplog = false;
  UpdateResult result = update(Document{}, Document{{"$set", Value(Document{{"a", Value(1)}})}},
                               true);
  EXPECT_EQ(result.matched, 3u);
  EXPECT_EQ(result.modified, 3u);
  auto in_missing = update_matching(storage(), kDb, "other", Document{},
                                    Document{{"a", Value(1)}}, false, false);
  // Restored before the checks, because a failing ASSERT leaves the test at once.
  storage().write_oplog = true;
  ASSERT_TRUE(in_missing);
  auto options = get_collection_options(storage(), kDb, "other");
  ASSERT_TRUE(options);
  // A collection created while the oplog is off gets no uuid.
  EXPECT_FALSE(options->contains("uuid"));
  auto exists = collection_exists(storage(), kDb, "other");
  // Unlike a delete, an update creates the missing collection even when it matches nothing and
  // does not upsert.
  ASSERT_TRUE(exists && *exists);
  EXPECT_TRUE(entries(from_).empty());
}

TEST(CurrentDateTest, FoldsIntoSetInPlaceOrAtTheEnd) {
  const Document update{
      {"$currentDate", Value(Document{{"a", Value(true)},
                                      {"b", Value(Document{{"$type", Value("timestamp")}})}})},
      {"$set", Value(Document{{"a", Value(1)}, {"c", Value(2)}})},
      {"$inc", Value(Document{{"n", Value(1)}})}};
  auto folded = fold_current_date(update, 5'500);
  ASSERT_TRUE(folded);
  // 5500 ms becomes the full DateTime 5500 for a, but whole seconds, 5 with increment 0, for the
  // timestamp b. Field a keeps its place in $set and loses its old value 1; b, which $set lacked,
  // is appended.
  const Document expected{
      {"$inc", Value(Document{{"n", Value(1)}})},
      {"$set", Value(Document{{"a", Value(core::DateTime{5'500})},
                              {"c", Value(2)},
                              {"b", Value(core::Timestamp{5, 0})}})}};
  EXPECT_TRUE(core::identical(*folded, expected));
}

TEST(CurrentDateTest, RefusesWhatItCannotFold) {
  // In turn: an operand that is no document, a $type spelled with a capital, a number where true
  // is accepted, and a $set that is no document and so offers no place to fold into.
  for (const Document& update :
       {Document{{"$currentDate", Value(1)}},
        Document{{"$currentDate", Value(Document{{"a", Value(Document{{"$type", Value("Date")}})}})}},
        Document{{"$currentDate", Value(Document{{"a", Value(1)}})}},
        Document{{"$currentDate", Value(Document{{"a", Value(true)}})}, {"$set", Value(3)}}}) {
    auto folded = fold_current_date(update, 0);
    ASSERT_FALSE(folded);
    EXPECT_EQ(folded.error().kind(), StorageErrorKind::QueryUnsupported);
  }
}

}  // namespace
}  // namespace orvandel::storage::testing_support
