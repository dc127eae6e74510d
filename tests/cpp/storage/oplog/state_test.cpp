// Loading the oplog counters at open, the adjustment of the clock, and the
// stable row's reading rules.
#include "storage/oplog/state.hpp"

#include <gtest/gtest.h>

#include "storage/common/doc_rows.hpp"
#include "storage/common/tables.hpp"
#include "storage/oplog/stable_row.hpp"
#include "storage/oplog/tables.hpp"
#include "tests/cpp/storage/support/homes.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

using testing::bson;

// A raw home with the meta table and the legacy oplog table, as open leaves
// them before loading the state.
class OplogStateLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key is a string and the value raw bytes. The tests here that add the state or stable row
    // create this table with the same format.
    ASSERT_TRUE(session_.create(kOplogMetaTable, "key_format=S,value_format=u"));
    ASSERT_TRUE(session_.create(kOplogLegacyTable, oplog_table_config(false)));
  }

  // The table is created first because SetUp makes only the legacy one. For the legacy table the
  // call finds it already there with the same configuration and changes nothing.
  void put_entry(std::string_view table, std::int64_t seq, const core::Bytes& value) {
    ASSERT_TRUE(session_.create(table, oplog_table_config(false)));
    auto cursor = session_.open_cursor(table);
    ASSERT_TRUE(cursor);
    cursor->set_key_q(seq);
    cursor->set_value_u(value);
    ASSERT_TRUE(cursor->insert());
  }

  // The time is any value or none, so a test can store an entry whose `ts` is missing or is not a
  // timestamp at all.
  static core::Bytes entry(std::optional<core::Value> ts) {
    core::Document doc;
    doc.append("op", std::string("n"));
    doc.append("ns", std::string(""));
    doc.append("o", core::Document{{"msg", std::string("periodic noop")}});
    if (ts) doc.append("ts", *ts);
    return bson(doc);
  }

  static core::Value ts(std::uint32_t secs, std::uint32_t inc) {
    return core::Value(core::Timestamp{secs, inc});
  }

  void put_state_row(const core::Document& doc) {
    ASSERT_TRUE(put_oplog_meta_row(session_, kOplogMetaStateKey, doc));
  }

  // Files one record under the given id in a document table. The record ids found there are what
  // `next_nat_seq` must stay above.
  void put_record(std::int64_t record_id) {
    ASSERT_TRUE(session_.create(doc_table_uri("db", "c"), doc_table_config(false)));
    auto cursor = session_.open_cursor(doc_table_uri("db", "c"));
    ASSERT_TRUE(cursor->set_key_ssq("db", "c", record_id));
    cursor->set_value_u(frame_doc_value("k", "d"));
    ASSERT_TRUE(cursor->insert());
  }

  // A failed load is reported but does not stop the test: the caller then goes on with a default
  // state.
  OplogState load() {
    auto state = load_oplog_meta(session_);
    EXPECT_TRUE(state) << state.error().display();
    return state ? *state : OplogState{};
  }

  // Members are destroyed in reverse order, so the session goes before its connection and the
  // connection before the home directory. Keep this order.
  testing::TempHome home_;
  wt::WtConnection conn_ = testing::raw_connection(home_.path());
  wt::WtSession session_ = testing::raw_session(conn_);
};

// With no row and no entries the sequence starts at 1. The adjustment finds no stored time to move
// past, so the clock stays at 0/0 even though the time given is 1000, and the watermark is
// next_seq - 1 = 0.
TEST_F(OplogStateLoad, AFreshHomeStartsAtOne) {
  OplogState state = load();
  EXPECT_EQ(state.next_seq, 1);
  EXPECT_EQ(state.last_ts_secs, 0);
  EXPECT_EQ(state.last_ts_ord, 0);
  EXPECT_EQ(state.next_nat_seq, 1);
  EXPECT_EQ(state.entry_count, 0);
  adjust_oplog_state_at_open(state, 1000);
  EXPECT_EQ(state.last_ts_secs, 0);
  EXPECT_EQ(state.last_ts_ord, 0);
  EXPECT_EQ(state.drained_watermark, 0);
}

// The row's next_seq of 50 loses to the highest stored key, 80, giving 81. Its time of 500/3 wins
// over the newest entry's 400/1 and stays. The entry count of 3 comes from the two shards and the
// legacy table together.
TEST_F(OplogStateLoad, TheRowIsRaisedToTheStoredKeys) {
  put_state_row(core::Document{{"next_seq", std::int64_t{50}},
                               {"last_ts_secs", std::int64_t{500}},
                               {"last_ts_ord", std::int64_t{3}},
                               {"next_nat_seq", std::int64_t{10}}});
  put_entry(oplog_shard_table_name(0), 80, entry(ts(400, 1)));
  put_entry(oplog_shard_table_name(1), 79, entry(ts(399, 1)));
  put_entry(kOplogLegacyTable, 5, entry(ts(1, 1)));
  OplogState state = load();
  EXPECT_EQ(state.next_seq, 81);
  EXPECT_EQ(state.last_ts_secs, 500);
  EXPECT_EQ(state.last_ts_ord, 3);
  EXPECT_EQ(state.next_nat_seq, 10);
  EXPECT_EQ(state.entry_count, 3);

  // Record 12 lies above the row's next_nat_seq of 10, so a second load answers 13.
  put_record(12);
  EXPECT_EQ(load().next_nat_seq, 13);
}

TEST_F(OplogStateLoad, TheRowsClusterTimeIsRaisedToTheNewestEntry) {
  // An unclean end leaves the row older than the entries written after it.
  put_state_row(core::Document{{"next_seq", std::int64_t{3}},
                               {"last_ts_secs", std::int64_t{100}},
                               {"last_ts_ord", std::int64_t{2}},
                               {"next_nat_seq", std::int64_t{1}}});
  // The entry is newer than the row in both respects: key 7 raises next_seq from 3 to 8, and its
  // time 300/4 replaces 100/2 as a pair.
  put_entry(oplog_shard_table_name(1), 7, entry(ts(300, 4)));
  OplogState state = load();
  EXPECT_EQ(state.last_ts_secs, 300);
  EXPECT_EQ(state.last_ts_ord, 4);
  EXPECT_EQ(state.next_seq, 8);
}

TEST_F(OplogStateLoad, FieldsOfOtherTypesReadAsTheirDefaults) {
  // A 32-bit integer is accepted for a counter, but doubles are not converted: 9.0 reads as 0 and
  // 7.0 as the default 1.
  put_state_row(core::Document{{"next_seq", std::int32_t{7}},
                               {"last_ts_secs", 9.0},
                               {"next_nat_seq", 7.0}});
  OplogState state = load();
  EXPECT_EQ(state.next_seq, 7);
  EXPECT_EQ(state.last_ts_secs, 0);
  EXPECT_EQ(state.next_nat_seq, 1);

  put_state_row(core::Document{{"next_seq", 7.0}});
  // With next_seq unusable in the row, the stored key 3 decides and gives 4. The entry carries no
  // `ts`, which must not make the load fail.
  put_entry(oplog_shard_table_name(1), 3, entry(std::nullopt));
  EXPECT_EQ(load().next_seq, 4);
}

// The newest entry is the one with the highest sequence across the shards, here 80 in shard 0, so
// the time is 500/5 and not the 2/2 of entry 3.
TEST_F(OplogStateLoad, WithoutARowTheNewestEntryGivesTheClusterTime) {
  put_entry(oplog_shard_table_name(0), 80, entry(ts(500, 5)));
  put_entry(oplog_shard_table_name(1), 3, entry(ts(2, 2)));
  OplogState state = load();
  EXPECT_EQ(state.next_seq, 81);
  EXPECT_EQ(state.last_ts_secs, 500);
  EXPECT_EQ(state.last_ts_ord, 5);
  EXPECT_EQ(state.entry_count, 2);
  // The given time 600 is later than the stored 500, so the clock becomes 601 with ordinal 0. The
  // watermark is 81 - 1 = 80.
  adjust_oplog_state_at_open(state, 600);
  EXPECT_EQ(state.last_ts_secs, 601);
  EXPECT_EQ(state.last_ts_ord, 0);
  EXPECT_EQ(state.drained_watermark, 80);
}

// Bytes that are no document count as a missing row, not as an error. Key 9 then gives next_seq
// 10, and the entry's `ts`, a plain integer, is no cluster time, so the clock stays at 0/0.
TEST_F(OplogStateLoad, AnUnreadableRowFallsBackToTheTables) {
  ASSERT_TRUE(session_.create(kOplogMetaTable, "key_format=S,value_format=u"));
  auto cursor = session_.open_cursor(kOplogMetaTable);
  ASSERT_TRUE(cursor->set_key_s("state"));
  cursor->set_value_u("garbage");
  ASSERT_TRUE(cursor->insert());
  put_entry(oplog_shard_table_name(1), 9, entry(core::Value(std::int64_t{5})));
  OplogState state = load();
  EXPECT_EQ(state.next_seq, 10);
  EXPECT_EQ(state.last_ts_secs, 0);
  EXPECT_EQ(state.last_ts_ord, 0);
}

// The stored 2000/9 is ahead of the given 1000, so the clock goes to 2001/0. A later second with
// ordinal 0 still sorts after 2000/9, which keeps new timestamps above the stored ones. The
// watermark is 5 - 1 = 4.
TEST(OplogStateAdjust, MovesTheClockPastTheStoredTime) {
  OplogState state;
  state.next_seq = 5;
  state.last_ts_secs = 2000;
  state.last_ts_ord = 9;
  adjust_oplog_state_at_open(state, 1000);  // the clock went back
  EXPECT_EQ(state.last_ts_secs, 2001);
  EXPECT_EQ(state.last_ts_ord, 0);
  EXPECT_EQ(state.drained_watermark, 4);
}

class StableRowLoad : public ::testing::Test {
 protected:
  // This fixture has no SetUp that makes the table, so it is created here. Repeated calls in one
  // test replace the row under the same key.
  void put_stable(const core::Bytes& value) {
    ASSERT_TRUE(session_.create(kOplogMetaTable, "key_format=S,value_format=u"));
    auto cursor = session_.open_cursor(kOplogMetaTable);
    ASSERT_TRUE(cursor->set_key_s("stable"));
    cursor->set_value_u(value);
    ASSERT_TRUE(cursor->insert());
  }

  testing::TempHome home_;
  wt::WtConnection conn_ = testing::raw_connection(home_.path());
  wt::WtSession session_ = testing::raw_session(conn_);
};

// A missing table and an empty table give the same answer, so a caller need not create the table
// before asking.
TEST_F(StableRowLoad, MissingTableOrRowIsNoRow) {
  EXPECT_EQ(load_stable_row(session_), std::nullopt);
  ASSERT_TRUE(session_.create(kOplogMetaTable, "key_format=S,value_format=u"));
  EXPECT_EQ(load_stable_row(session_), std::nullopt);
}

TEST_F(StableRowLoad, ReadingRules) {
  put_stable(bson(core::Document{{"stable_seq", std::int64_t{12}}, {"data_nonlogged", true}}));
  EXPECT_EQ(load_stable_row(session_), (StableRow{12, true}));
  // Either integer width is accepted for the sequence, and a negative number is handed back as it
  // stands.
  put_stable(bson(core::Document{{"stable_seq", std::int32_t{-5}}, {"data_nonlogged", true}}));
  EXPECT_EQ(load_stable_row(session_), (StableRow{-5, true}));
  put_stable(bson(core::Document{{"stable_seq", std::int64_t{3}}}));
  EXPECT_EQ(load_stable_row(session_), (StableRow{3, false}));
  // The flag is true only for a real boolean: the integer 1 reads as false, just like a missing
  // field, and the row stays valid.
  put_stable(bson(core::Document{{"stable_seq", std::int64_t{3}}, {"data_nonlogged", std::int32_t{1}}}));
  EXPECT_EQ(load_stable_row(session_), (StableRow{3, false}));
  // The sequence is the field the row cannot do without. If it is a string or missing, the whole
  // row is dropped, even with a valid flag beside it, and bytes that are no document end the same
  // way.
  put_stable(bson(core::Document{{"stable_seq", std::string("12")}, {"data_nonlogged", true}}));
  EXPECT_EQ(load_stable_row(session_), std::nullopt);
  put_stable(bson(core::Document{{"data_nonlogged", true}}));
  EXPECT_EQ(load_stable_row(session_), std::nullopt);
  put_stable("not bson");
  EXPECT_EQ(load_stable_row(session_), std::nullopt);
}

TEST_F(StableRowLoad, WrittenRowReadsBack) {
  ASSERT_TRUE(session_.create(kOplogMetaTable, "key_format=S,value_format=u"));
  ASSERT_TRUE(write_stable_row(session_, StableRow{77, true}));
  EXPECT_EQ(load_stable_row(session_), (StableRow{77, true}));
}

}  // namespace
}  // namespace orvandel::storage
