// Document store operations: the natural-order map, scans, matching scans
// (whole collection or by RecordId), the public reads, the timeseries suffix
// and collection locks.
#include "storage/documents/document_store.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/storage.hpp"
#include "storage/index/scans.hpp"
#include "storage/query/matching.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"
#include "tests/cpp/storage/support/test_transaction.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// Runs each test against a Storage opened in its own temporary home, with one session shared by
// the helpers and the test body. put writes a document through the catalog, the natural-order map
// and the document table in one transaction. put_raw writes only a table row, so a test can pick
// the RecordId or store bytes that are no valid frame. scan collects what a matching scan hands to
// its callback. Tests that expect exact RecordIds rely on the fresh storage numbering from 1.
class DocumentStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so the tests can use storage_ and
    // session_ without checking them.
    auto opened = Storage::open(home_.path());
    ASSERT_TRUE(opened) << opened.error().display();
    storage_ = std::move(*opened);
    auto session = storage_->conn->open_session();
    ASSERT_TRUE(session);
    session_.emplace(std::move(*session));
  }
  void TearDown() override {
    // The session came from the storage's connection, so it has to go before the storage that owns
    // that connection.
    session_.reset();
    storage_.reset();
  }

  // Writes a document row as the writers do (the collection's catalog row
  // first); returns its RecordId.
  RecordId put(std::string_view db, std::string_view coll, const core::Bytes& id_key,
               const core::Bytes& doc) {
    // Declared before the transaction and therefore destroyed after it: the catalog scope is still
    // open when the transaction commits or rolls back.
    CatalogChangeScope catalog_scope(storage_->catalog_cache);
    testing::TestTransaction transaction(*session_);
    EXPECT_TRUE(ensure_collection(*session_, catalog_scope, db, coll, false, ignore_blocking()));
    // The RecordId is allocated here, together with the map row for the id key. The document row
    // below is keyed by that same id, and sharing one transaction keeps the two rows from existing
    // apart.
    auto record_id = insert_natural_seq(storage_->runtime->oplog, *session_, db, coll, id_key);
    EXPECT_TRUE(record_id);
    auto cursor = session_->open_cursor(doc_table_uri(db, coll));
    EXPECT_TRUE(cursor->set_key_ssq(db, coll, *record_id));
    // The value carries the id key beside the document, which is how a scan can report id keys
    // from the document table alone.
    cursor->set_value_u(frame_doc_value(id_key, doc));
    EXPECT_TRUE(cursor->insert());
    transaction.commit();
    return *record_id;
  }

  // Stores the value exactly as given under a RecordId of the test's choosing. It writes no
  // catalog row and no natural-order row, so lookups by id key do not find it, while scans of the
  // table do.
  void put_raw(std::string_view db, std::string_view coll, RecordId record_id,
               const core::Bytes& value) {
    // put gets its table from ensure_collection; here it must be created directly. Creating a
    // table that already exists with the same configuration succeeds, so this also works after
    // put.
    EXPECT_TRUE(session_->create(doc_table_uri(db, coll), doc_table_config(false)));
    testing::TestTransaction transaction(*session_);
    auto cursor = session_->open_cursor(doc_table_uri(db, coll));
    EXPECT_TRUE(cursor->set_key_ssq(db, coll, record_id));
    cursor->set_value_u(value);
    EXPECT_TRUE(cursor->insert());
    transaction.commit();
  }

  // The rows a matching scan keeps, copied, and how it ended.
  struct Scanned {
    std::vector<StoredRecord> kept;
    ScanEnd end = ScanEnd::Complete;
  };
  // With no ids the whole collection in "db" is scanned; with a list, those RecordIds are read. A
  // failed scan returns only its error, and the rows kept up to then are dropped.
  Result<Scanned> scan(std::string_view coll, const std::optional<std::vector<RecordId>>& ids,
                       const MatchingScan& how) {
    Scanned out;
    // The callback gets a view of the row, so the record is copied before the scan moves on.
    auto end = scan_matching(*session_, "db", coll, ids, how,
                             [&](const RowView& row) { out.kept.push_back(copy_record(row)); });
    if (!end) return std::unexpected(end.error());
    out.end = *end;
    return out;
  }

  // Declared first so that it is destroyed last, after the session and the storage that uses the
  // directory.
  testing::TempHome home_;
  StorageHandle storage_;
  std::optional<wt::WtSession> session_;
};

TEST_F(DocumentStore, ADuplicateIdKeyFailsAndConsumesItsRecordId) {
  EXPECT_EQ(put("db", "c", "k1", "d1"), 1);
  {
    testing::TestTransaction refused(*session_);  // rolled back: it wrote nothing
    // The id key is already mapped, so this fails, but RecordId 2 has been drawn from the counter
    // by then.
    auto again = insert_natural_seq(storage_->runtime->oplog, *session_, "db", "c", "k1");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(StorageErrorKind::DuplicateId));
  }
  // The rollback does not give RecordId 2 back, so this insert gets 3. Gaps in the numbering are
  // normal.
  EXPECT_EQ(put("db", "c", "k2", "d2"), 3);
  // The same id key in another collection is no duplicate.
  EXPECT_EQ(put("db", "other", "k1", "d3"), 4);
}

TEST_F(DocumentStore, LookupAndRemoveOfTheNaturalOrderRow) {
  RecordId record_id = put("db", "c", "k1", "d1");
  EXPECT_EQ(*natural_seq_lookup(*session_, "db", "c", "k1"), record_id);
  // An absent key is a successful result holding nullopt, not an error; the outer dereference
  // would fail on an error.
  EXPECT_EQ(*natural_seq_lookup(*session_, "db", "c", "k2"), std::nullopt);
  testing::TestTransaction transaction(*session_);
  EXPECT_EQ(*remove_natural_seq(*session_, "db", "c", "k1"), record_id);
  // The second removal runs in the same transaction and already sees the first one, so it reports
  // nothing removed.
  EXPECT_EQ(*remove_natural_seq(*session_, "db", "c", "k1"), std::nullopt);
  transaction.commit();
  EXPECT_EQ(*natural_seq_lookup(*session_, "db", "c", "k1"), std::nullopt);
}

TEST_F(DocumentStore, AMissingShardTableScansAsEmpty) {
  EXPECT_EQ(*scan_collection_records(*session_, "nodb", "nocoll"), std::vector<StoredRecord>{});
  EXPECT_EQ(*scan_collection_docs(*session_, "nodb", "nocoll"), std::vector<core::Bytes>{});
  const core::Document everything;
  // Asking for explicit RecordIds does not change the outcome: without a table the callback is
  // never called and the scan still ends as Complete.
  auto by_id = scan_matching(*session_, "nodb", "nocoll", std::vector<RecordId>{1, 2},
                             MatchingScan{everything}, [](const RowView&) { FAIL(); });
  EXPECT_EQ(*by_id, ScanEnd::Complete);
  EXPECT_EQ(*collection_data_size(*storage_, "nodb", "nocoll"), 0);
  EXPECT_EQ(*scan_collection(*storage_, "nodb", "nocoll"), std::vector<core::Bytes>{});
}

// Two collections of one shard table whose names sort next to each other.
TEST_F(DocumentStore, AScanNeverCrossesIntoANeighbouringCollection) {
  std::string near = "c";
  std::string other;
  for (int i = 0; other.empty(); ++i) {
    // Builds "c", a byte of value 1, then a number. Such a name sorts right after "c" and has it
    // as a prefix. The loop tries numbers until the name falls in the same shard, since only
    // collections sharing a table can leak into each other's scans.
    std::string candidate = "c" + std::string(1, '\0' + 1) + std::to_string(i);
    if (doc_shard("db", candidate) == doc_shard("db", near)) other = candidate;
  }
  std::string before;
  for (int i = 0; before.empty(); ++i) {
    // The same search for a name that sorts before "c", so the scanned range has a neighbour on
    // both sides.
    std::string candidate = "b" + std::to_string(i);
    if (doc_shard("db", candidate) == doc_shard("db", near)) before = candidate;
  }
  // The writes interleave the collections: before gets RecordId 1, near 2, other 3, near 4. The
  // two rows of near are therefore not consecutive in RecordId, yet must come out together.
  put("db", before, "k", "before");
  put("db", near, "k2", "mine2");
  put("db", other, "k", "after");
  put("db", near, "k1", "mine1");
  auto records = scan_collection_records(*session_, "db", near);
  ASSERT_TRUE(records);
  // Rows come in RecordId order, not id key order: k2 was written first and precedes k1.
  EXPECT_EQ(*records, (std::vector<StoredRecord>{{"k2", 2, "mine2"}, {"k1", 4, "mine1"}}));
  EXPECT_EQ(*scan_collection_docs(*session_, "db", near),
            (std::vector<core::Bytes>{"mine2", "mine1"}));
  // Only document bytes count: "mine2" and "mine1" give 5 + 5 = 10, without id keys or framing.
  EXPECT_EQ(*collection_data_size(*storage_, "db", near), 10);
}

TEST_F(DocumentStore, ACutFrameEndsTheScanWithItsError) {
  put("db", "c", "k1", "d1");
  // The length is passed explicitly because the literal contains zero bytes. The value is a length
  // prefix with no id key behind it. RecordId 50 puts it after the good row, so the scan fails
  // after having read one row, and that row is not returned.
  put_raw("db", "c", 50, std::string("\x09\x00\x00\x00", 4));
  auto records = scan_collection_records(*session_, "db", "c");
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error().display(), "doc-table value id_key length exceeds frame");
  EXPECT_FALSE(scan_collection_docs(*session_, "db", "c"));
}

TEST_F(DocumentStore, ByRecordIdKeepsListOrderAndSkipsMissingRows) {
  put_raw("db", "c", 3, frame_doc_value("k3", "d3"));
  put_raw("db", "c", 7, frame_doc_value("k7", "d7"));
  const core::Document everything;
  // RecordId 7 is listed before 3 and is returned first, although 3 comes first in the table. No
  // row has RecordId 9, and it is passed over without an error.
  auto scanned = scan("c", std::vector<RecordId>{7, 3, 9}, MatchingScan{everything});
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->kept, (std::vector<StoredRecord>{{"k7", 7, "d7"}, {"k3", 3, "d3"}}));
  // Repeats are dropped and the first position of each id stays: the second 7 and the second 3
  // disappear, leaving 7, 3, 9.
  EXPECT_EQ(first_occurrences({7, 3, 7, 9, 3}), (std::vector<RecordId>{7, 3, 9}));
}

// Dereferences the encoding result unchecked, so it is only for documents known to encode.
core::Bytes bson_of(const core::Document& doc) { return *core::encode_document(doc); }

TEST_F(DocumentStore, MatchingScansKeepOnlyTheMatchesInTheirOrder) {
  const core::Bytes one = bson_of({{"a", std::int32_t{1}}});
  const core::Bytes two = bson_of({{"a", std::int32_t{2}}});
  put("db", "c", "k1", one);
  put("db", "c", "k2", two);
  put("db", "c", "k3", one);
  const core::Document filter{{"a", std::int32_t{1}}};
  const std::vector<StoredRecord> ones = {{"k1", 1, one}, {"k3", 3, one}};
  // The whole-collection scan and the scan by RecordId must agree, so both run against the same
  // expectation. RecordId 2 is read in either case and rejected by the filter.
  for (const auto& ids : {std::optional<std::vector<RecordId>>(),
                          std::optional<std::vector<RecordId>>({1, 2, 3})}) {
    auto scanned = scan("c", ids, MatchingScan{filter});
    ASSERT_TRUE(scanned);
    EXPECT_EQ(scanned->kept, ones);
    EXPECT_EQ(scanned->end, ScanEnd::Complete);
  }
  // The third member is the limit: the scan stops after one match, so k3 is not kept although it
  // matches.
  auto first = scan("c", std::nullopt, MatchingScan{filter, false, 1});
  EXPECT_EQ(first->kept, (std::vector<StoredRecord>{{"k1", 1, one}}));
  // No index: the candidates are the whole collection.
  std::vector<core::Bytes> docs;
  auto catalog = load_collection_catalog(*session_, "db", "c");
  ASSERT_TRUE(catalog);
  auto end = scan_matching_candidates(
      *session_, "db", "c", **catalog, MatchingScan{filter},
      [&](const RowView& row) { docs.emplace_back(row.doc); }, ignore_blocking());
  EXPECT_EQ(*end, ScanEnd::Complete);
  EXPECT_EQ(docs, (std::vector<core::Bytes>{one, one}));
}

// A document that cannot be decided ends the matching, not the reading: the
// matches before it are kept, a later row that cannot be read still fails
// the call, and a scan that reached its limit first never meets it.
TEST_F(DocumentStore, AnUndecidedDocumentEndsTheMatchingAfterTheMatchesBeforeIt) {
  const core::Bytes one = bson_of({{"a", std::int32_t{1}}});
  put("db", "c", "k1", one);
  put("db", "c", "k2", "not a document");
  put("db", "c", "k3", one);
  const core::Document filter{{"a", std::int32_t{1}}};
  auto scanned = scan("c", std::nullopt, MatchingScan{filter});
  ASSERT_TRUE(scanned);
  // k3 would match too, but the matching ended at k2, so it is not kept.
  EXPECT_EQ(scanned->kept, (std::vector<StoredRecord>{{"k1", 1, one}}));
  EXPECT_EQ(scanned->end, ScanEnd::Undecided);
  // The limit of 1 is reached at k1, before the undecidable k2 is met, so the end is Complete.
  EXPECT_EQ(scan("c", std::nullopt, MatchingScan{filter, true, 1})->end, ScanEnd::Complete);

  // An empty filter keeps every row untested unless the caller asks.
  const core::Document everything;
  EXPECT_EQ(scan("c", std::nullopt, MatchingScan{everything})->kept.size(), 3u);
  // With the flag set, even the empty filter has to decode each row: k1 passes, k2 cannot be
  // decided, and the matching ends with one row kept.
  auto tested = scan("c", std::nullopt, MatchingScan{everything, true});
  EXPECT_EQ(tested->kept.size(), 1u);
  EXPECT_EQ(tested->end, ScanEnd::Undecided);

  // The cut frame lies after the undecided k2. The scan still reads on to it, so the call fails
  // instead of returning Undecided.
  put_raw("db", "c", 50, std::string("\x09\x00\x00\x00", 4));
  auto cut = scan("c", std::nullopt, MatchingScan{filter});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().display(), "doc-table value id_key length exceeds frame");
}

TEST_F(DocumentStore, ScanAfterIdKeyFiltersBytewiseAndKeepsInsertionOrder) {
  put("db", "c", "b", "doc-b");
  put("db", "c", "a", "doc-a");
  put("db", "c", "ab", "doc-ab");
  put("db", "c", std::string("\xff", 1), "doc-ff");
  using Pairs = std::vector<std::pair<core::Bytes, core::Bytes>>;
  EXPECT_EQ(*scan_docs_after_id_key(*storage_, "db", "c", std::nullopt),
            (Pairs{{"b", "doc-b"}, {"a", "doc-a"}, {"ab", "doc-ab"}, {"\xff", "doc-ff"}}));
  // Equal is excluded, a proper prefix is smaller, 0xff is above ASCII.
  EXPECT_EQ(*scan_docs_after_id_key(*storage_, "db", "c", std::string_view("a")),
            (Pairs{{"b", "doc-b"}, {"ab", "doc-ab"}, {"\xff", "doc-ff"}}));
  // "a" and "ab" sort below "b" and drop out. The 0xff key stays only because bytes compare as
  // unsigned; as signed chars it would sort below "b".
  EXPECT_EQ(*scan_docs_after_id_key(*storage_, "db", "c", std::string_view("b")),
            (Pairs{{"\xff", "doc-ff"}}));
}

TEST_F(DocumentStore, TimeseriesSuffixIsClockThenCounterBigEndian) {
  // Chosen wider than the two bytes the suffix has room for: 0x10005 must appear as 00 05, and the
  // next call as 00 06. The value is used before it is advanced.
  storage_->record_suffix_counter = 0x10005;
  auto before = std::chrono::system_clock::now();
  core::Bytes first = timeseries_id_suffix(*storage_);
  core::Bytes second = timeseries_id_suffix(*storage_);
  auto after = std::chrono::system_clock::now();
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(first.substr(8), std::string("\x00\x05", 2));
  EXPECT_EQ(second.substr(8), std::string("\x00\x06", 2));
  std::uint64_t nanos = 0;
  // Rebuilds the clock value from its eight big-endian bytes. The cast to unsigned char matters: a
  // byte of 0x80 or above could otherwise sign-extend and overwrite the higher bits.
  for (int i = 0; i < 8; ++i) nanos = (nanos << 8) | static_cast<unsigned char>(first[i]);
  auto as_nanos = [](auto t) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  };
  // Both bounds are inclusive, because neighbouring clock readings can be equal.
  EXPECT_LE(as_nanos(before), nanos);
  EXPECT_LE(nanos, as_nanos(after));
}

TEST(CollectionLocks, OneLockPerPairKeptForever) {
  CollectionLocks locks;
  auto a = locks.get("db", "a");
  EXPECT_EQ(locks.get("db", "a"), a);
  EXPECT_NE(locks.get("db", "b"), a);
  // Both pairs read "dba" when joined, so a registry keyed by plain concatenation would hand out
  // one lock for two collections.
  EXPECT_NE(locks.get("dba", ""), locks.get("db", "a"));
  // Three distinct pairs were asked for; the repeated requests added nothing.
  EXPECT_EQ(locks.size(), 3u);
  // A holder keeps the lock usable; the registry still hands out the same.
  std::unique_lock held(*a);
  EXPECT_FALSE(locks.get("db", "a")->try_lock());
}

}  // namespace
}  // namespace orvandel::storage
