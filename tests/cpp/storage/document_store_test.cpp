// Document store operations: the natural-order map, scans, fetching by
// RecordId, the public reads, the timeseries suffix and collection locks.
#include "storage/document_store.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "storage/catalog.hpp"
#include "storage/storage.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// Checks the document store functions on a Storage opened in a temporary home. A document takes
// two rows: a natural-order row that maps its id key to a RecordId, and a doc-table row, keyed by
// database, collection and RecordId, that frames the id key with the document. put writes both in
// that order, while put_raw writes only the second, with a RecordId and bytes of the test's
// choosing. Scans then return rows by rising RecordId, which is insertion order. The lock registry
// test at the end needs no storage.
class DocumentStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Storage::open(home_.path());
    ASSERT_TRUE(opened) << opened.error().display();
    storage_ = std::move(*opened);
    auto session = storage_->conn->open_session();
    ASSERT_TRUE(session);
    session_.emplace(std::move(*session));
  }
  void TearDown() override {
    // The session was opened on the storage's connection, so it has to go first; the other order
    // would leave it referring to a closed connection.
    session_.reset();
    storage_.reset();
  }

  // Writes a document row as the writers do (the collection's catalog row
  // first); returns its RecordId.
  RecordId put(std::string_view db, std::string_view coll, const core::Bytes& id_key,
               const core::Bytes& doc) {
    EXPECT_TRUE(ensure_collection(*session_, db, coll, false));
    // This call assigns the RecordId, so it has to come before the doc-table row, whose key
    // contains it.
    auto record_id = insert_natural_seq(*storage_->oplog_state, *session_, db, coll, id_key);
    EXPECT_TRUE(record_id);
    auto cursor = session_->open_cursor(doc_table_uri(db, coll));
    EXPECT_TRUE(cursor->set_key_ssq(db, coll, *record_id));
    cursor->set_value_u(frame_doc_value(id_key, doc));
    EXPECT_TRUE(cursor->insert());
    return *record_id;
  }

  void put_raw(std::string_view db, std::string_view coll, RecordId record_id,
               const core::Bytes& value) {
    // No ensure_collection runs here, so the shard table may not exist yet. Creating a table that
    // is already there succeeds, which lets a test call this repeatedly or after put.
    EXPECT_TRUE(session_->create(doc_table_uri(db, coll), doc_table_config(false)));
    auto cursor = session_->open_cursor(doc_table_uri(db, coll));
    EXPECT_TRUE(cursor->set_key_ssq(db, coll, record_id));
    cursor->set_value_u(value);
    EXPECT_TRUE(cursor->insert());
  }

  // Declared first so that it is destroyed last, after any storage still open in it.
  testing::TempHome home_;
  std::unique_ptr<Storage> storage_;
  std::optional<wt::WtSession> session_;
};

// The numbers run 1, then 2 for the refused insert, then 3. The next collection continues with 4,
// so RecordIds are shared between these collections and may have gaps.
TEST_F(DocumentStore, ADuplicateIdKeyFailsAndConsumesItsRecordId) {
  EXPECT_EQ(put("db", "c", "k1", "d1"), 1);
  auto again = insert_natural_seq(*storage_->oplog_state, *session_, "db", "c", "k1");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(StorageErrorKind::DuplicateId));
  EXPECT_EQ(put("db", "c", "k2", "d2"), 3);
  // The same id key in another collection is no duplicate.
  EXPECT_EQ(put("db", "other", "k1", "d3"), 4);
}

TEST_F(DocumentStore, LookupAndRemoveOfTheNaturalOrderRow) {
  RecordId record_id = put("db", "c", "k1", "d1");
  EXPECT_EQ(*natural_seq_lookup(*session_, "db", "c", "k1"), record_id);
  EXPECT_EQ(*natural_seq_lookup(*session_, "db", "c", "k2"), std::nullopt);
  // Removal hands back the RecordId, which is what a caller needs to address the doc-table row.
  // Removing an absent key is not an error but gives nullopt.
  EXPECT_EQ(*remove_natural_seq(*session_, "db", "c", "k1"), record_id);
  EXPECT_EQ(*remove_natural_seq(*session_, "db", "c", "k1"), std::nullopt);
  EXPECT_EQ(*natural_seq_lookup(*session_, "db", "c", "k1"), std::nullopt);
}

TEST_F(DocumentStore, AMissingShardTableScansAsEmpty) {
  // Nothing has created a table for this pair, and each read must treat that as no rows instead of
  // passing on an open error.
  EXPECT_EQ(*scan_collection_records(*session_, "nodb", "nocoll"), std::vector<StoredRecord>{});
  EXPECT_EQ(*scan_collection_docs(*session_, "nodb", "nocoll"), std::vector<core::Bytes>{});
  EXPECT_EQ(*fetch_records(*session_, "nodb", "nocoll", {1, 2}), std::vector<StoredRecord>{});
  EXPECT_EQ(*collection_data_size(*storage_, "nodb", "nocoll"), 0);
  EXPECT_EQ(*scan_collection(*storage_, "nodb", "nocoll"), std::vector<core::Bytes>{});
}

// Two collections of one shard table whose names sort next to each other.
TEST_F(DocumentStore, AScanNeverCrossesIntoANeighbouringCollection) {
  std::string near = "c";
  std::string other;
  for (int i = 0; other.empty(); ++i) {
    // Byte 0x01 after the "c" makes the name sort directly behind it, yet share its prefix. The
    // digits vary until the name falls into the same shard; in another table the neighbour would
    // prove nothing.
    std::string candidate = "c" + std::string(1, '\0' + 1) + std::to_string(i);
    if (doc_shard("db", candidate) == doc_shard("db", near)) other = candidate;
  }
  std::string before;
  for (int i = 0; before.empty(); ++i) {
    std::string candidate = "b" + std::to_string(i);
    if (doc_shard("db", candidate) == doc_shard("db", near)) before = candidate;
  }
  put("db", before, "k", "before");
  put("db", near, "k2", "mine2");
  put("db", other, "k", "after");
  put("db", near, "k1", "mine1");
  auto records = scan_collection_records(*session_, "db", near);
  ASSERT_TRUE(records);
  // The four puts take RecordIds 1 to 4 in turn, so this collection owns 2 and 4. k2 comes first
  // because order follows the RecordId, not the id key.
  EXPECT_EQ(*records, (std::vector<StoredRecord>{{"k2", 2, "mine2"}, {"k1", 4, "mine1"}}));
  EXPECT_EQ(*scan_collection_docs(*session_, "db", near),
            (std::vector<core::Bytes>{"mine2", "mine1"}));
  // Two documents of 5 bytes each: id keys and framing are not counted.
  EXPECT_EQ(*collection_data_size(*storage_, "db", near), 10);
}

TEST_F(DocumentStore, ACutFrameEndsTheScanWithItsError) {
  put("db", "c", "k1", "d1");
  // The four bytes announce an id key, but nothing follows them. The explicit size keeps the zero
  // bytes, which a plain C string would lose. RecordId 50 places the row behind a good one,
  // showing that the scan fails as a whole and returns no partial list.
  put_raw("db", "c", 50, std::string("\x09\x00\x00\x00", 4));
  auto records = scan_collection_records(*session_, "db", "c");
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error().display(), "doc-table value id_key length exceeds frame");
  EXPECT_FALSE(scan_collection_docs(*session_, "db", "c"));
}

TEST_F(DocumentStore, FetchKeepsFirstOccurrenceOrderAndSkipsMissingRows) {
  put_raw("db", "c", 3, frame_doc_value("k3", "d3"));
  put_raw("db", "c", 7, frame_doc_value("k7", "d7"));
  // The result follows the request, not the RecordId: 7, then 3. The second 7 is dropped, and 9
  // has no row.
  auto records = fetch_records(*session_, "db", "c", {7, 3, 7, 9});
  ASSERT_TRUE(records);
  EXPECT_EQ(*records, (std::vector<StoredRecord>{{"k7", 7, "d7"}, {"k3", 3, "d3"}}));
}

TEST_F(DocumentStore, CandidateRecordsScanUntilThePlannerAnswersOtherwise) {
  put("db", "c", "k1", "d1");
  put("db", "c", "k2", "d2");
  std::vector<StoredRecord> all = {{"k1", 1, "d1"}, {"k2", 2, "d2"}};
  core::Document filter{{"a", std::int32_t{1}}};
  // Rows come back without being matched against the filter, so callers must still test each
  // candidate themselves.
  EXPECT_EQ(*candidate_records(*session_, "db", "c", filter, false), all);
  EXPECT_EQ(*candidate_records(*session_, "db", "c", core::Document{}, false), all);
  EXPECT_EQ(*candidate_records(*session_, "db", "c", filter, true), all);
}

TEST_F(DocumentStore, ScanAfterIdKeyFiltersBytewiseAndKeepsInsertionOrder) {
  put("db", "c", "b", "doc-b");
  put("db", "c", "a", "doc-a");
  put("db", "c", "ab", "doc-ab");
  // Bytes must compare as unsigned: as a signed char 0xff is -1 and would sort below "a", dropping
  // this row from both filtered scans.
  put("db", "c", std::string("\xff", 1), "doc-ff");
  using Pairs = std::vector<std::pair<core::Bytes, core::Bytes>>;
  EXPECT_EQ(*scan_docs_after_id_key(*storage_, "db", "c", std::nullopt),
            (Pairs{{"b", "doc-b"}, {"a", "doc-a"}, {"ab", "doc-ab"}, {"\xff", "doc-ff"}}));
  // Equal is excluded, a proper prefix is smaller, 0xff is above ASCII.
  EXPECT_EQ(*scan_docs_after_id_key(*storage_, "db", "c", std::string_view("a")),
            (Pairs{{"b", "doc-b"}, {"ab", "doc-ab"}, {"\xff", "doc-ff"}}));
  // "a" and "ab" are both smaller than "b", although "ab" was inserted later; the cut is by key,
  // the output order by insertion.
  EXPECT_EQ(*scan_docs_after_id_key(*storage_, "db", "c", std::string_view("b")),
            (Pairs{{"\xff", "doc-ff"}}));
}

TEST_F(DocumentStore, TimeseriesSuffixIsClockThenCounterBigEndian) {
  // Wider than the two bytes the suffix has room for: only the low 16 bits appear, 0x0005 and then
  // 0x0006. The counter part thus repeats after 65536 calls, and the clock part must tell such
  // suffixes apart.
  storage_->record_suffix_counter = 0x10005;
  auto before = std::chrono::system_clock::now();
  core::Bytes first = timeseries_id_suffix(*storage_);
  core::Bytes second = timeseries_id_suffix(*storage_);
  auto after = std::chrono::system_clock::now();
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(first.substr(8), std::string("\x00\x05", 2));
  EXPECT_EQ(second.substr(8), std::string("\x00\x06", 2));
  std::uint64_t nanos = 0;
  // Without the unsigned cast, a byte of 0x80 or more could be sign-extended and overwrite the
  // higher bits.
  for (int i = 0; i < 8; ++i) nanos = (nanos << 8) | static_cast<unsigned char>(first[i]);
  auto as_nanos = [](auto t) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  };
  EXPECT_LE(as_nanos(before), nanos);
  EXPECT_LE(nanos, as_nanos(after));
}

TEST(CollectionLocks, OneLockPerPairKeptForever) {
  CollectionLocks locks;
  auto a = locks.get("db", "a");
  EXPECT_EQ(locks.get("db", "a"), a);
  EXPECT_NE(locks.get("db", "b"), a);
  // Both pairs join to "dba", so the registry must keep the two names apart and not use their
  // plain concatenation as key.
  EXPECT_NE(locks.get("dba", ""), locks.get("db", "a"));
  // Three distinct pairs were asked for; the repeated lookups of db and a added nothing.
  EXPECT_EQ(locks.size(), 3u);
  // A holder keeps the lock usable; the registry still hands out the same.
  std::unique_lock held(*a);
  EXPECT_FALSE(locks.get("db", "a")->try_lock());
}

}  // namespace
}  // namespace orvandel::storage
