// Opening a storage handle: the tables it creates, the on-disk format checks,
// the legacy migration and record ids across reopen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/disk_space.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/row_batches.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/tables.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/oplog/stable_row.hpp"
#include "storage/oplog/state.hpp"
#include "storage/oplog/tables.hpp"
#include "storage/recovery/format_checks.hpp"
#include "storage/write/byid.hpp"
#include "tests/cpp/storage/support/child_process.hpp"
#include "tests/cpp/storage/support/homes.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

using testing::bson;
using testing::raw_connection;
using testing::raw_session;
using testing::TempHome;

// Opens storage homes prepared in different states (empty, in a refused format, holding legacy
// rows, or left by a process that ended without closing) and checks the error or the resulting
// tables and counters. The usual path is to write the starting state through raw_connection or the
// wt tool, let that connection close, then open through Storage and inspect. The inner blocks in
// the tests exist for that order: a raw connection still open would keep the handle from opening
// the same home. The helpers here open a handle, write documents in the stored layout and read
// record ids back.
StorageHandle open_ok(const std::string& home) {
  auto storage = Storage::open(home);
  EXPECT_TRUE(storage) << storage.error().display();
  // Null after a failure, which the EXPECT above has already recorded; callers assert on the
  // handle before they use it.
  return storage ? std::move(*storage) : nullptr;
}

core::Document doc_with_id(std::int32_t id) {
  core::Document doc;
  doc.append("_id", id);
  doc.append("v", std::string("x"));
  return doc;
}

// Writes one document the way the writers do: natural-order row first (it
// gives the RecordId), then the framed row in a shard table created with
// doc_table_config. Committed on return.
RecordId put_doc(Storage& storage, std::string_view db, std::string_view coll,
                 const core::Bytes& id_key, const core::Bytes& doc) {
  // Declared before the session, so it is destroyed after it, once the transaction has been
  // committed.
  CatalogChangeScope catalog_scope(storage.catalog_cache);
  auto session = storage.conn->open_session();
  EXPECT_TRUE(session);
  // One transaction covers the natural-order row and the document row, so neither can become
  // visible without the other.
  EXPECT_TRUE(session->begin_transaction());
  // Has to come before the cursor below, which can only open a shard table that exists.
  EXPECT_TRUE(ensure_collection(*session, catalog_scope, db, coll, false, ignore_blocking()));
  auto record_id = insert_natural_seq(storage.runtime->oplog, *session, db, coll, id_key);
  EXPECT_TRUE(record_id);
  auto cursor = session->open_cursor(doc_table_uri(db, coll));
  EXPECT_TRUE(cursor);
  // The id just handed out by insert_natural_seq is the last key part, which ties this row to its
  // natural-order row.
  EXPECT_TRUE(cursor->set_key_ssq(db, coll, *record_id));
  // The value is framed from the id key and the document together; storing the bare document would
  // not match what the readers of this table expect.
  cursor->set_value_u(frame_doc_value(id_key, doc));
  EXPECT_TRUE(cursor->insert());
  EXPECT_TRUE(session->commit_transaction());
  return *record_id;
}

// Lists the record ids in scan order. A failed scan gives an empty list but also a recorded
// failure, so a test that expects no records cannot pass by accident.
std::vector<RecordId> record_ids(wt::WtSession& session, std::string_view db,
                                 std::string_view coll) {
  auto records = scan_collection_records(session, db, coll);
  EXPECT_TRUE(records);
  std::vector<RecordId> ids;
  if (records) {
    for (const auto& record : *records) ids.push_back(record.record_id);
  }
  return ids;
}

TEST(Open, CreatesEveryFixedTableAndTheOplogTables) {
  TempHome home;
  auto storage = open_ok(home.path());
  ASSERT_TRUE(storage);
  auto session = storage->conn->open_session();
  ASSERT_TRUE(session);
  for (const TableSpec& table : fixed_tables(false)) {
    auto config = object_config(*session, table.uri);
    // The outer result tells whether the lookup worked, the inner one whether the table exists.
    ASSERT_TRUE(config);
    ASSERT_TRUE(*config) << table.uri;
    // Only the key formats are compared, since the configuration WiredTiger stores holds more than
    // the text given at creation.
    EXPECT_EQ(key_format_of(**config), key_format_of(table.config)) << table.uri;
  }
  for (std::string_view uri : {kOplogLegacyTable, kPreimagesTable}) {
    auto config = object_config(*session, uri);
    ASSERT_TRUE(config && *config) << uri;
    // "q" is WiredTiger's format for a signed 64-bit integer, so rows in these two tables sort by
    // number.
    EXPECT_EQ(key_format_of(**config), "q");
  }
  EXPECT_TRUE(storage->durable_at_close);
  EXPECT_FALSE(storage->in_memory);
  EXPECT_FALSE(storage->data_nonlogged_effective);
  EXPECT_FALSE(storage->drainers);
  EXPECT_TRUE(storage->write_oplog.load());
  EXPECT_EQ(storage->runtime->pruner.retention_seconds.load(), 3600);
  EXPECT_EQ(storage->runtime->pruner.max_entries.load(), 100000u);
  EXPECT_EQ(storage->runtime->stable_seq.load(), 0);
  EXPECT_EQ(storage->home, home.path());
  const OplogState& state = storage->runtime->oplog.state;
  // In a fresh home both counters start at 1, the next number to hand out, while the watermark is
  // 0: the last number before next_seq.
  EXPECT_EQ(state.next_seq, 1);
  EXPECT_EQ(state.next_nat_seq, 1);
  EXPECT_EQ(state.last_ts_secs, 0);
  EXPECT_EQ(state.last_ts_ord, 0);
  EXPECT_EQ(state.entry_count, 0);
  EXPECT_EQ(state.drained_watermark, 0);
}

TEST(Open, InMemoryConfigurationIsRecognisedBySubstring) {
  TempHome home;
  auto storage = Storage::open_with_config(home.path(), "create,in_memory=true");
  ASSERT_TRUE(storage) << storage.error().display();
  EXPECT_TRUE((*storage)->in_memory);
  // The environment tests make the same point with the switch set; here nothing asks for
  // non-logged tables.
  EXPECT_FALSE((*storage)->data_nonlogged_effective);
}

TEST(Open, ABadConfigurationIsAWiredTigerError) {
  TempHome home;
  auto storage = Storage::open_with_config(home.path(), "create,no_such_option=1");
  ASSERT_FALSE(storage);
  // WiredTiger rejects configuration keys it does not know, and that error must reach the caller
  // under its own kind.
  EXPECT_TRUE(storage.error().is(StorageErrorKind::Wt));
}

TEST(Open, CloseWritesTheStateRowThatTheNextOpenReads) {
  TempHome home;
  {
    auto storage = open_ok(home.path());
    ASSERT_TRUE(storage);
    // Declared after the handle, so the mutex is unlocked before the handle that owns it is
    // destroyed at the end of the block.
    std::scoped_lock guard(storage->runtime->oplog.mutex);
    // Both values differ from the initial 1 and from each other, so a row with defaults or swapped
    // fields would be noticed.
    storage->runtime->oplog.state.next_seq = 42;
    storage->runtime->oplog.state.next_nat_seq = 17;
  }
  {
    // Reads the row through a bare connection, because another Storage open could change it before
    // the test sees it.
    auto conn = raw_connection(home.path());
    auto session = raw_session(conn);
    auto cursor = session.open_cursor(kOplogMetaTable);
    ASSERT_TRUE(cursor);
    ASSERT_TRUE(cursor->set_key_s("state"));
    ASSERT_TRUE(cursor->search());
    auto doc = core::decode_document(*cursor->get_value_u());
    ASSERT_TRUE(doc);
    core::Document expected;
    expected.append("next_seq", std::int64_t{42});
    expected.append("last_ts_secs", std::int64_t{0});
    expected.append("last_ts_ord", std::int64_t{0});
    expected.append("next_nat_seq", std::int64_t{17});
    // The row holds these four fields and no others: entry_count and drained_watermark are not
    // stored.
    EXPECT_TRUE(core::identical(*doc, expected));
  }
  auto storage = open_ok(home.path());
  ASSERT_TRUE(storage);
  EXPECT_EQ(storage->runtime->oplog.state.next_seq, 42);
  EXPECT_EQ(storage->runtime->oplog.state.next_nat_seq, 17);
  // Derived at open rather than read from the row: everything before next_seq counts as drained,
  // so 42 gives 41.
  EXPECT_EQ(storage->runtime->oplog.state.drained_watermark, 41);
}

TEST(Open, TheStoredClusterTimeMovesPastTheClock) {
  TempHome home;
  // More than a day ahead (100000 seconds), so the real clock cannot catch up during the test and
  // decide the result.
  std::int64_t future = now_unix_secs() + 100000;
  {
    auto conn = raw_connection(home.path());
    auto session = raw_session(conn);
    ASSERT_TRUE(session.create(kOplogMetaTable, "key_format=S,value_format=u"));
    OplogState stored;
    stored.last_ts_secs = future;
    stored.last_ts_ord = 9;
    ASSERT_TRUE(write_oplog_meta_state(session, stored));
  }
  auto storage = open_ok(home.path());
  ASSERT_TRUE(storage);
  // From the stored pair (future, 9) the open goes on at (future + 1, 0). Moving to the next
  // second puts it after every ordinal of the stored second, so the ordinal can restart at 0.
  EXPECT_EQ(storage->runtime->oplog.state.last_ts_secs, future + 1);
  EXPECT_EQ(storage->runtime->oplog.state.last_ts_ord, 0);
}

// --- on-disk format checks --------------------------------------------------

const char* kShardRefusal =
    "OrvandelDB storage at this path was written by a build before the RecordId doc-table "
    "change: 'table:orvandel_documents_sh3' is keyed 'SSu' but this build requires 'SSq'. There "
    "is no in-place upgrade (pre-1.0 beta, no migration) \u2014 start from a fresh data directory "
    "or downgrade to the build that wrote it.";

TEST(FormatCheck, RefusesAShardTableKeyedById) {
  TempHome home;
  // A correctly keyed shard comes first, so the check has to go on past it to find the refused
  // one.
  ASSERT_EQ(testing::wt_tool(home.path(), {"create", "-c", "key_format=SSq,value_format=u",
                                           "table:orvandel_documents_sh1"}),
            0);
  ASSERT_EQ(testing::wt_tool(home.path(), {"create", "-c", "key_format=SSu,value_format=u",
                                           "table:orvandel_documents_sh3"}),
            0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The second attempt would fail differently if the first had left its
    // connection open (WiredTiger allows one per home and process).
    auto storage = Storage::open(home.path());
    ASSERT_FALSE(storage);
    EXPECT_TRUE(storage.error().is(StorageErrorKind::Internal));
    EXPECT_EQ(storage.error().display(), kShardRefusal);
  }
}

TEST(FormatCheck, ShardTablesKeyedByRecordIdPass) {
  TempHome home;
  // The same shard that the refusal test uses, now with the accepted key format: the table's
  // presence alone is no reason to refuse.
  ASSERT_EQ(testing::wt_tool(home.path(), {"create", "-c", "key_format=SSq,value_format=u",
                                           "table:orvandel_documents_sh3"}),
            0);
  EXPECT_TRUE(open_ok(home.path()));
}

// A table whose column group was never created, as a crash while
// WiredTiger creates a table leaves it, cannot be opened: the open drops
// it, and the table is made again at its first use. A table with a
// stray file of its name is repaired the same way.
TEST(FormatCheck, TablesWhoseCreationWasInterruptedAreDroppedAtOpen) {
  TempHome home;
  // Every shard is broken, so whichever one the collection "d.c" below maps to has to be dropped
  // and made again.
  for (int shard = 0; shard < kDocShardCount; ++shard) {
    ASSERT_EQ(testing::wt_tool(home.path(), {"create", "-c",
                                             "key_format=SSq,value_format=u,columns=(db,coll,"
                                             "rid,doc),colgroups=(main)",
                                             doc_shard_table_name(shard)}),
              0);
  }
  {
    // The stray file sits under the name WiredTiger would give this table's data file, so the
    // repair has to cope with both the unfinished table and the file in its way.
    std::ofstream stray(home.path() + "/orvandel_pending_ddl.wt");
    stray << "not a WiredTiger file";
  }
  ASSERT_EQ(testing::wt_tool(home.path(), {"create", "-c",
                                           "key_format=SS,value_format=u,columns=(db,coll,work),"
                                           "colgroups=(main)",
                                           std::string(kPendingDdlTable)}),
            0);
  ::testing::internal::CaptureStderr();
  // Runs while stderr is captured, so the lines counted below come from this open alone.
  auto storage = open_ok(home.path());
  const std::vector<std::string> lines =
      testing::orvandel_lines(::testing::internal::GetCapturedStderr());
  ASSERT_TRUE(storage);
  // One line for each shard table and one for the pending-DDL table.
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kDocShardCount) + 1) << ::testing::PrintToString(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "orvandel-storage: dropped table:orvandel_documents_sh0, whose creation a "
                      "crash interrupted"),
            lines.end());
  core::Document doc;
  doc.append("_id", 1);
  // Would fail if the drop had left remains of the shard table behind, because the insert has to
  // create it anew.
  ASSERT_TRUE(insert_one(*storage, "d", "c", testing::bson(doc)));
  auto docs = scan_collection(*storage, "d", "c");
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->size(), 1u);
  // A drop is tried as well as an insert, so the repaired home is used for more than a first
  // write.
  auto dropped = drop_collection(*storage, "d", "c");
  EXPECT_TRUE(dropped) << dropped.error().display();
}

// An empty optional means the configuration has no key_format at all; an empty string means the
// key is there without a value. The last two cases keep these apart.
struct KeyFormatCase {
  const char* config;
  std::optional<std::string> format;
};

class KeyFormatOf : public ::testing::TestWithParam<KeyFormatCase> {};

// " SSu " before a comma becomes "SSu", and of two key_format entries the first one wins.
TEST_P(KeyFormatOf, TakesTheFirstKeyFormatUpToTheCommaTrimmed) {
  EXPECT_EQ(key_format_of(GetParam().config), GetParam().format);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFormatOf,
    ::testing::Values(KeyFormatCase{"app_metadata=,key_format=SSu,value_format=u", "SSu"},
                      KeyFormatCase{"key_format= SSu ,value_format=u", "SSu"},
                      KeyFormatCase{"value_format=u,key_format=SSq", "SSq"},
                      KeyFormatCase{"key_format=SSu,key_format=SSq", "SSu"},
                      KeyFormatCase{"value_format=u", std::nullopt},
                      KeyFormatCase{"key_format=", ""}));

// The ASSERT macros need a void function. A failure here ends this helper but not the test that
// called it.
void put_index_row(wt::WtSession& session, const char* db, const char* coll, const char* name,
                   const core::Bytes& value) {
  auto cursor = session.open_cursor(kIndexesTable);
  ASSERT_TRUE(cursor);
  ASSERT_TRUE(cursor->set_key_sss(db, coll, name));
  cursor->set_value_u(value);
  ASSERT_TRUE(cursor->insert());
}

// Builds a catalog row for an index. The format is passed as a Value, not an int, so that cases
// can store a 64-bit integer or a double; without one, the options document is present but empty.
core::Bytes index_row(std::optional<core::Value> entry_format) {
  core::Document options;
  if (entry_format) options.append("entryFormat", *entry_format);
  core::Document row;
  row.append("key", core::Document{{"a", std::int32_t{1}}});
  row.append("options", options);
  return bson(row);
}

// The value is the complete raw row, which lets a case leave out options or store no bytes at all.
struct IndexRowCase {
  std::string name;
  core::Bytes value;
  std::optional<int> reported_format;  // none: accepted
};

class IndexEntryFormat : public ::testing::TestWithParam<IndexRowCase> {};

TEST_P(IndexEntryFormat, OnlyA32BitEntryFormatTwoPasses) {
  TempHome home;
  {
    auto conn = raw_connection(home.path());
    auto session = raw_session(conn);
    ASSERT_TRUE(session.create(kIndexesTable, "key_format=SSS,value_format=u"));
    // A row that passes and sorts before "x_1", so the error has to name the second row rather
    // than whichever comes first.
    put_index_row(session, "db", "c", "ok_1", index_row(core::Value(std::int32_t{2})));
    put_index_row(session, "db", "c", "x_1", GetParam().value);
  }
  auto storage = Storage::open(home.path());
  if (!GetParam().reported_format) {
    EXPECT_TRUE(storage) << storage.error().display();
    return;
  }
  ASSERT_FALSE(storage);
  EXPECT_TRUE(storage.error().is(StorageErrorKind::Internal));
  // The full text is compared, so the index name, the collection and the number must all come from
  // the refused row.
  EXPECT_EQ(storage.error().display(),
            "OrvandelDB storage at this path has index entries written by a build before the "
            "RecordId index-entry change: index 'x_1' on 'db.c' is entryFormat " +
                std::to_string(*GetParam().reported_format) +
                ", but this build requires 2. There is no in-place upgrade (pre-1.0 beta, no "
                "migration) \u2014 start from a fresh data directory, drop and recreate the "
                "indexes, or downgrade to the build that wrote it.");
}

// A 32-bit value below 2 is reported as it stands (0 as 0, 1 as 1), and a 32-bit 3 is accepted.
// Everything that is not a 32-bit integer is reported as 1, whatever number it holds: a 64-bit 2,
// a double 2.0, a missing field, options that are missing or not a document, and an empty row.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexEntryFormat,
    ::testing::Values(
        IndexRowCase{"Int32Two", index_row(core::Value(std::int32_t{2})), std::nullopt},
        IndexRowCase{"Int32Three", index_row(core::Value(std::int32_t{3})), std::nullopt},
        IndexRowCase{"Int32One", index_row(core::Value(std::int32_t{1})), 1},
        IndexRowCase{"Int32Zero", index_row(core::Value(std::int32_t{0})), 0},
        IndexRowCase{"Int64Two", index_row(core::Value(std::int64_t{2})), 1},
        IndexRowCase{"DoubleTwo", index_row(core::Value(2.0)), 1},
        IndexRowCase{"NoEntryFormat", index_row(std::nullopt), 1},
        IndexRowCase{"NoOptions", bson(core::Document{{"key", core::Document{}}}), 1},
        IndexRowCase{"OptionsNotADocument", bson(core::Document{{"options", std::int32_t{2}}}), 1},
        IndexRowCase{"EmptyValue", core::Bytes(), 1}),
    [](const auto& info) { return info.param.name; });

TEST(IndexEntryFormat, TheFirstRefusedRowInKeyOrderIsReported) {
  TempHome home;
  {
    auto conn = raw_connection(home.path());
    auto session = raw_session(conn);
    ASSERT_TRUE(session.create(kIndexesTable, "key_format=SSS,value_format=u"));
    // Inserted first but sorts second: keys compare by database, then collection, then index name,
    // so "db", "b", "c_1" precedes "db", "z", "a_1" although "a_1" is the smaller index name.
    put_index_row(session, "db", "z", "a_1", index_row(core::Value(std::int32_t{1})));
    put_index_row(session, "db", "b", "c_1", index_row(std::nullopt));
  }
  auto storage = Storage::open(home.path());
  ASSERT_FALSE(storage);
  EXPECT_NE(storage.error().display().find("index 'c_1' on 'db.b' is entryFormat 1"),
            std::string::npos);
}

TEST(IndexEntryFormat, AValueThatIsNotBsonFailsTheOpen) {
  TempHome home;
  {
    auto conn = raw_connection(home.path());
    auto session = raw_session(conn);
    ASSERT_TRUE(session.create(kIndexesTable, "key_format=SSS,value_format=u"));
    // Unlike the empty value above, which is reported as format 1, bytes that do not decode end
    // the open with a BSON error.
    put_index_row(session, "db", "c", "a_1", "not bson");
  }
  auto storage = Storage::open(home.path());
  ASSERT_FALSE(storage);
  EXPECT_TRUE(storage.error().is(StorageErrorKind::Bson));
}

// --- legacy migration ---------------------------------------------------------

struct LegacyRow {
  std::string db;
  std::string coll;
  core::Bytes id_key;
  core::Bytes doc;
};

// A home whose legacy document table has the old layout (created by the wt
// tool) and holds the rows.
void build_legacy_home(const std::string& home, const std::vector<LegacyRow>& rows) {
  // A void helper, so a failed ASSERT returns to the calling test, which goes on with an
  // incomplete home and a failure already recorded.
  ASSERT_EQ(testing::wt_tool(home, {"create", "-c", "key_format=SSu,value_format=u",
                                    std::string(kLegacyDocumentsTable)}),
            0);
  // The wt tool has finished by now, so its hold on the home is gone and this process can connect.
  auto conn = raw_connection(home);
  auto session = raw_session(conn);
  auto cursor = session.open_cursor(kLegacyDocumentsTable);
  ASSERT_TRUE(cursor);
  for (const LegacyRow& row : rows) {
    ASSERT_TRUE(cursor->set_key_ssu(row.db, row.coll, row.id_key));
    cursor->set_value_u(row.doc);
    ASSERT_TRUE(cursor->insert());
  }
}

// Counts by stepping a cursor through the whole table, without reading a key or a value.
std::size_t legacy_row_count(wt::WtSession& session) {
  auto cursor = session.open_cursor(kLegacyDocumentsTable);
  EXPECT_TRUE(cursor);
  std::size_t count = 0;
  while (cursor && *cursor->next()) ++count;
  return count;
}

// In key order these are a.x/k1, a.x/k2, b.y/k1, the reverse of the list, so a migration into an
// empty home gives them record ids 1, 2 and 3. The "\x03" escape ends before "k", which is not a
// hexadecimal digit.
const std::vector<LegacyRow> kLegacyRows = {
    // Inserted out of key order on purpose: record ids follow key order.
    {"b", "y", "\x03k1", "doc-b1"},
    {"a", "x", "\x03k2", "doc-a2"},
    {"a", "x", "\x03k1", "doc-a1"},
};

// Holds the home, the handle and a session for the migration tests. Tests that prepare more state
// or expect the open to fail use home_ alone and leave the other two members empty.
class LegacyMigration : public ::testing::Test {
 protected:
  // Builds the home with `rows` in its legacy table and opens it, which
  // migrates them; a session on the handle.
  void open_migrated(const std::vector<LegacyRow>& rows) {
    build_legacy_home(home_.path(), rows);
    storage_ = open_ok(home_.path());
    // Ends only this helper, not the test; a later step of the test then runs with session_ still
    // empty.
    ASSERT_TRUE(storage_);
    auto session = storage_->conn->open_session();
    ASSERT_TRUE(session);
    session_.emplace(std::move(*session));
  }

  // The order of these members matters: they are destroyed in reverse, so the session closes
  // before the connection it belongs to, and the directory goes last.
  TempHome home_;
  StorageHandle storage_;
  std::optional<wt::WtSession> session_;
};

TEST_F(LegacyMigration, MovesRowsWithRecordIdsInKeyOrderAndEmptiesTheTable) {
  open_migrated(kLegacyRows);
  auto ax = scan_collection_records(*session_, "a", "x");
  ASSERT_TRUE(ax);
  EXPECT_EQ(*ax, (std::vector<StoredRecord>{{"\x03k1", 1, "doc-a1"}, {"\x03k2", 2, "doc-a2"}}));
  auto by = scan_collection_records(*session_, "b", "y");
  ASSERT_TRUE(by);
  EXPECT_EQ(*by, (std::vector<StoredRecord>{{"\x03k1", 3, "doc-b1"}}));
  // The natural-order table must give the same ids as the shard tables, since the move writes
  // both.
  EXPECT_EQ(*natural_seq_lookup(*session_, "a", "x", "\x03k2"), 2);
  EXPECT_EQ(*natural_seq_lookup(*session_, "b", "y", "\x03k1"), 3);
  EXPECT_EQ(legacy_row_count(*session_), 0u);
  // Three rows took 1 to 3, so the next document written gets 4.
  EXPECT_EQ(storage_->runtime->oplog.state.next_nat_seq, 4);
  // Each became a collection, so its documents are read.
  EXPECT_EQ(*list_collections(*storage_, "a"), std::vector<std::string>{"x"});
  EXPECT_EQ(scan_collection(*storage_, "b", "y")->size(), 1u);
}

TEST_F(LegacyMigration, AnEmptyLegacyTableCreatesNoShardTable) {
  open_migrated({});
  for (int shard = 0; shard < kDocShardCount; ++shard) {
    auto config = object_config(*session_, doc_shard_table_name(shard));
    ASSERT_TRUE(config);
    // The lookup succeeds with an empty inner result when the object does not exist.
    EXPECT_FALSE(*config) << shard;
  }
}

TEST_F(LegacyMigration, AnInterruptedRunIsResumedWithoutOverwriting) {
  build_legacy_home(home_.path(), kLegacyRows);
  {
    // What an interrupted run leaves: a.x/k1 fully moved under 7, b.y/k1
    // with only its natural-order row (under 8); plus a document of an
    // unrelated collection under 9.
    auto conn = raw_connection(home_.path());
    auto session = raw_session(conn);
    ASSERT_TRUE(session.create(kCollectionsTable, "key_format=SS,value_format=u"));
    // A raw connection has no storage handle and so no cache of its own; this local one only
    // satisfies the scope's constructor.
    CatalogCache no_handle_cache;
    CatalogChangeScope catalog_scope(no_handle_cache);
    // Only c.z is registered as a collection; a.x and b.y are known just by their rows.
    ASSERT_TRUE(put_collection_meta(session, catalog_scope, "c", "z", {}));
    ASSERT_TRUE(session.create(kNaturalSeqTable, "key_format=SSu,value_format=q"));
    auto natural = session.open_cursor(kNaturalSeqTable);
    ASSERT_TRUE(natural);
    // All three documents share the id key "\x03k1", so their rows are told apart by database and
    // collection.
    for (auto [db, coll, key, rid] : {std::tuple{"a", "x", "\x03k1", 7}, std::tuple{"b", "y", "\x03k1", 8},
                                      std::tuple{"c", "z", "\x03k1", 9}}) {
      ASSERT_TRUE(natural->set_key_ssu(db, coll, key));
      natural->set_value_q(rid);
      ASSERT_TRUE(natural->insert());
    }
    // b.y is left out on purpose: it has the natural-order row under 8 but no document row, the
    // half-moved state.
    for (auto [db, coll, rid, value] :
         {std::tuple{"a", "x", 7, "doc-a1"}, std::tuple{"c", "z", 9, "doc-c1"}}) {
      // Creating a table that exists with the same configuration succeeds in WiredTiger, so this
      // also works if both collections map to one shard.
      ASSERT_TRUE(session.create(doc_table_uri(db, coll), doc_table_config(false)));
      auto shard = session.open_cursor(doc_table_uri(db, coll));
      ASSERT_TRUE(shard);
      ASSERT_TRUE(shard->set_key_ssq(db, coll, rid));
      shard->set_value_u(frame_doc_value("\x03k1", value));
      ASSERT_TRUE(shard->insert());
    }
  }
  auto storage = open_ok(home_.path());
  ASSERT_TRUE(storage);
  auto session = storage->conn->open_session();
  ASSERT_TRUE(session);
  auto ax = scan_collection_records(*session, "a", "x");
  ASSERT_TRUE(ax);
  // k1 keeps the 7 it already had. k2 has no id yet and gets 10, one past the highest id in use,
  // 9, which belongs to another collection.
  EXPECT_EQ(*ax, (std::vector<StoredRecord>{{"\x03k1", 7, "doc-a1"}, {"\x03k2", 10, "doc-a2"}}));
  auto by = scan_collection_records(*session, "b", "y");
  ASSERT_TRUE(by);
  // The id is taken from the existing natural-order row; a new one would leave that row pointing
  // at no document.
  EXPECT_EQ(*by, (std::vector<StoredRecord>{{"\x03k1", 8, "doc-b1"}}));
  auto cz = scan_collection_records(*session, "c", "z");
  ASSERT_TRUE(cz);
  // Has no legacy row, so the resumed move must leave it as it was.
  EXPECT_EQ(*cz, (std::vector<StoredRecord>{{"\x03k1", 9, "doc-c1"}}));
  EXPECT_EQ(legacy_row_count(*session), 0u);
  // Only k2 needed a new id, 10, so the counter stands at 11.
  EXPECT_EQ(storage->runtime->oplog.state.next_nat_seq, 11);
}

// More rows than one batch takes: each batch commits by itself, and all of
// them together leave what one move would.
TEST_F(LegacyMigration, ATableOfManyBatchesMovesWhole) {
  // Two full batches and a half one, so the move crosses batch borders twice and ends on a batch
  // that is not full.
  const std::size_t count = 2 * kRowsPerBatch + kRowsPerBatch / 2;
  std::vector<LegacyRow> rows;
  for (std::size_t i = 0; i < count; ++i) {
    char key[16];
    // Zero padding makes byte order equal to number order; without it k10 would sort before k2 and
    // the ids expected below would be wrong. Two leading bytes, six digits and the terminator take
    // 9 of the 16 bytes.
    std::snprintf(key, sizeof key, "\x03k%06zu", i);
    rows.push_back({"a", "x", key, "doc-" + std::to_string(i)});
  }
  open_migrated(rows);
  auto moved = scan_collection_records(*session_, "a", "x");
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    // The row at index i is also the one at position i in key order, so it gets id i + 1: ids run
    // on across batches without a gap or a restart.
    const StoredRecord expected{rows[i].id_key, static_cast<RecordId>(i + 1), rows[i].doc};
    EXPECT_EQ((*moved)[i], expected) << i;
  }
  EXPECT_EQ(legacy_row_count(*session_), 0u);
  EXPECT_EQ(storage_->runtime->oplog.state.next_nat_seq, static_cast<RecordId>(count + 1));
}

// The move is the open's write: with no room above the reserve the open
// fails with the guard's error and leaves every row in the legacy table,
// and the next open with room moves them.
TEST_F(LegacyMigration, AnOpenWithoutRoomForTheMoveFailsAndLeavesTheRows) {
  // Built before the reserve is raised, so only the open that follows is affected by it.
  build_legacy_home(home_.path(), kLegacyRows);
  const auto free = free_disk_bytes(home_.path());
  ASSERT_TRUE(free);
  ::setenv("ORVANDEL_DISK_RESERVE_BYTES", std::to_string(*free + (1ULL << 40)).c_str(), 1);
  // The reserve is the free space measured above plus 2^40 bytes, so the open stays short of room
  // even if other processes free some meanwhile. The variable is removed straight after, or the
  // later open in this test would be refused too.
  auto refused = Storage::open(home_.path());
  ::unsetenv("ORVANDEL_DISK_RESERVE_BYTES");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(StorageErrorKind::DiskFull)) << refused.error().debug();
  // No handle exists to release.
  const std::string text = refused.error().display();
  // Only the ending is compared; it tells the user that opening again is the way to go on.
  EXPECT_TRUE(text.ends_with(": the open stops here, and what it was finishing stays recorded "
                             "for the next open; free space and open the home again"))
      << text;
  {
    auto conn = raw_connection(home_.path());
    auto session = raw_session(conn);
    // Checked through a raw connection, as a successful open would move the rows and hide what the
    // refused one left.
    EXPECT_EQ(legacy_row_count(session), kLegacyRows.size());
    EXPECT_EQ(record_ids(session, "a", "x"), std::vector<RecordId>{});
  }
  auto storage = open_ok(home_.path());
  ASSERT_TRUE(storage);
  auto session = storage->conn->open_session();
  ASSERT_TRUE(session);
  // The ids start at 1, so the refused open used none up.
  EXPECT_EQ(record_ids(*session, "a", "x"), (std::vector<RecordId>{1, 2}));
  EXPECT_EQ(legacy_row_count(*session), 0u);
}

TEST_F(LegacyMigration, TheTableOfThisBuildIsNotReadAsLegacy) {
  // A fresh home's table:orvandel_documents is keyed SSq; its keys must not
  // be read in the legacy layout.
  {
    auto conn = raw_connection(home_.path());
    auto session = raw_session(conn);
    // The same table name as the legacy one, but with the current key format: the open has to
    // judge by the format, not the name.
    ASSERT_TRUE(session.create(kLegacyDocumentsTable, "key_format=SSq,value_format=u"));
    auto cursor = session.open_cursor(kLegacyDocumentsTable);
    ASSERT_TRUE(cursor->set_key_ssq("a", "x", 5));
    cursor->set_value_u("doc");
    ASSERT_TRUE(cursor->insert());
  }
  auto storage = open_ok(home_.path());
  ASSERT_TRUE(storage);
  auto session = storage->conn->open_session();
  // Had the open taken the row for a legacy one, it would have been moved and a.x would list a
  // record here.
  EXPECT_EQ(record_ids(*session, "a", "x"), std::vector<RecordId>{});
}

// --- record ids across reopen -------------------------------------------------

TEST(RecordIds, AStaleStateRowIsRaisedPastStoredRecords) {
  TempHome home;
  { ASSERT_TRUE(open_ok(home.path())); }  // writes a state row with next_nat_seq 1
  {
    auto conn = raw_connection(home.path());
    auto session = raw_session(conn);
    CatalogCache no_handle_cache;
    CatalogChangeScope catalog_scope(no_handle_cache);
    // Creates the collection and its shard table, which the cursor below needs.
    ASSERT_TRUE(ensure_collection(session, catalog_scope, "db", "c", false, ignore_blocking()));
    auto cursor = session.open_cursor(doc_table_uri("db", "c"));
    // Record 5 goes straight into the shard table, with no natural-order row and no change to the
    // state row, which still says 1.
    ASSERT_TRUE(cursor->set_key_ssq("db", "c", 5));
    cursor->set_value_u(frame_doc_value("k", "d"));
    ASSERT_TRUE(cursor->insert());
  }
  auto storage = open_ok(home.path());
  ASSERT_TRUE(storage);
  // The open has to look at the stored records: the highest is 5, so the next id is 6. Following
  // the state row would give 1 and in time reach 5 again.
  EXPECT_EQ(put_doc(*storage, "db", "c", "k2", "d2"), 6);
}

// The child writes three documents and ends without closing the handle (no
// state row is written); a checkpoint makes the rows durable first.
TEST(RecordIdsChild, WriteThreeAndEndWithoutClosing) {
  // Run on its own this test has no home to write to, and its _Exit would end the whole test run.
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  const char* home = std::getenv("ORVANDEL_TEST_HOME");
  ASSERT_NE(home, nullptr);
  auto storage = open_ok(home);
  ASSERT_TRUE(storage);
  for (std::int32_t i = 1; i <= 3; ++i) {
    core::Bytes key = "id" + std::to_string(i);
    RecordId record_id = put_doc(*storage, "db", "c", key, bson(doc_with_id(i)));
    // Reported one by one, so the parent can check each id and not just the number of documents.
    testing::report_to_parent("rid=" + std::to_string(record_id));
  }
  auto session = storage->conn->open_session();
  ASSERT_TRUE(session->checkpoint());
  // _Exit runs no destructors. Returning instead would close the handle, write the state row and
  // defeat the test.
  std::_Exit(0);
}

TEST(RecordIds, NeverReusedAfterAProcessEndedWithoutClosing) {
  // Without a state row the open has only the stored records to go by. With one, left by the clean
  // open and close below, the row says 1 although ids 1 to 3 are taken.
  for (bool had_state_row : {false, true}) {
    TempHome home;
    if (had_state_row) {
      ASSERT_TRUE(open_ok(home.path()));
    }
    auto child = testing::run_test_in_child("RecordIdsChild.WriteThreeAndEndWithoutClosing",
                                            {{"ORVANDEL_TEST_HOME", home.path()}});
    ASSERT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(testing::child_report(child), "rid=1\nrid=2\nrid=3\n");
    auto storage = open_ok(home.path());
    ASSERT_TRUE(storage);
    auto session = storage->conn->open_session();
    // The checkpointed documents must have survived, or the id check below would prove nothing.
    EXPECT_EQ(record_ids(*session, "db", "c"), (std::vector<RecordId>{1, 2, 3}));
    // 4 in both rounds: the next id comes from the highest stored record, 3, whether or not a
    // stale row exists.
    EXPECT_EQ(put_doc(*storage, "db", "c", "id4", bson(doc_with_id(4))), 4);
  }
}

// --- non-logged data tables ---------------------------------------------------

TEST(NonLoggedData, AHomeWithAStableRowStaysNonLogged) {
  TempHome home;
  {
    auto conn = raw_connection(home.path());
    auto session = raw_session(conn);
    ASSERT_TRUE(session.create(kOplogMetaTable, "key_format=S,value_format=u"));
    // The stored flag alone decides here; no option or environment switch asks for non-logged
    // tables.
    ASSERT_TRUE(write_stable_row(session, StableRow{12, true}));
  }
  auto storage = open_ok(home.path());
  ASSERT_TRUE(storage);
  EXPECT_TRUE(storage->data_nonlogged_effective);
  EXPECT_TRUE(storage->runtime->modes.stable_checkpoints);
  // The open's stable checkpoint records the visible sequence (an empty
  // oplog: 0).
  EXPECT_EQ(storage->runtime->stable_seq.load(), 0);
}

TEST(NonLoggedData, AStableRowWithoutTheFlagKeepsLoggedTables) {
  TempHome home;
  {
    auto conn = raw_connection(home.path());
    auto session = raw_session(conn);
    ASSERT_TRUE(session.create(kOplogMetaTable, "key_format=S,value_format=u"));
    // The same row with the flag off, so any difference from the test above comes from the flag.
    ASSERT_TRUE(write_stable_row(session, StableRow{12, false}));
  }
  auto storage = open_ok(home.path());
  ASSERT_TRUE(storage);
  EXPECT_FALSE(storage->data_nonlogged_effective);
  // No stable checkpoint runs at this open, so the stored 12 is loaded and kept, where the flagged
  // home ends up with 0.
  EXPECT_EQ(storage->runtime->stable_seq.load(), 12);
  // The pruner reads the runtime's stable_seq: not bounded by it here.
  EXPECT_FALSE(storage->runtime->modes.stable_checkpoints);
}

}  // namespace
}  // namespace orvandel::storage
