// Reading the oplog: the merge over the shard and legacy tables, limits and
// ranges, pre-images, the floor, and the sequence for a cluster time.
#include <gtest/gtest.h>

#include <future>

#include "storage/common/api.hpp"
#include "storage/oplog/append.hpp"
#include "storage/oplog/shards.hpp"
#include "storage/oplog/tables.hpp"
#include "storage/oplog/visibility.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/test_transaction.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

using testing_support::encode;

// Adds helpers to the base fixture. Heartbeats take numbers through the normal append path, while
// put_row writes straight into a table and leaves the sequence counter alone. A test that plants a
// row at or past the next number therefore also calls set_next_seq, as reads stop at the numbers
// handed out.
class Reading : public testing_support::OpenStorage {
 protected:
  void heartbeats(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(emit_noop_heartbeat(storage()));
  }
  // Writes a raw row into an oplog table (created when missing).
  void put_row(const std::string& uri, std::int64_t seq, const core::Bytes& value) {
    auto s = session();
    ASSERT_TRUE(s.create(uri, oplog_table_config(false)));
    testing::TestTransaction transaction(s);
    auto cursor = s.open_cursor(uri);
    ASSERT_TRUE(cursor);
    cursor->set_key_q(seq);
    cursor->set_value_u(value);
    ASSERT_TRUE(cursor->insert());
    transaction.commit();
  }
  // Returns only the sequence numbers of a read. A failed read gives an empty list too, but the
  // EXPECT has already failed the test by then, so a case that expects no rows cannot pass on an
  // error.
  std::vector<std::int64_t> seqs(std::int64_t start, std::uint64_t limit) {
    auto read = read_oplog(storage(), start, limit);
    EXPECT_TRUE(read) << read.error().display();
    std::vector<std::int64_t> out;
    if (read) {
      for (const auto& [seq, bytes] : *read) out.push_back(seq);
    }
    return out;
  }
  // Sets the next sequence number as if more had been handed out.
  void set_next_seq(std::int64_t next) {
    // The counter is changed under the oplog's own mutex because appends on other threads may use
    // the same state.
    std::scoped_lock guard(storage().runtime->oplog.mutex);
    storage().runtime->oplog.state.next_seq = next;
  }
};

// One read and its result: with entries 1 to 6 stored, start 3 and limit 2 give 3 and 4. A start
// below the first number begins at 1, a limit of 0 gives nothing, and so does start 7, one past
// the end.
struct RangeCase {
  std::int64_t start;
  std::uint64_t limit;
  std::vector<std::int64_t> expected;
};

class ReadRanges : public Reading, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ReadRanges, MergedInSequenceOrderWithinTheLimit) {
  heartbeats(6);  // one per call: consecutive numbers alternate shard tables
  EXPECT_EQ(seqs(GetParam().start, GetParam().limit), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRanges,
    ::testing::Values(RangeCase{1, 100, {1, 2, 3, 4, 5, 6}}, RangeCase{-50, 100, {1, 2, 3, 4, 5, 6}},
                      RangeCase{3, 2, {3, 4}}, RangeCase{1, 0, {}}, RangeCase{6, 100, {6}},
                      RangeCase{7, 100, {}}));

TEST_F(Reading, LegacyRowsMergeInAndTheEarlierTableWinsOnEqualKeys) {
  heartbeats(2);
  core::Bytes legacy = encode(core::Document{{"op", "n"}, {"from", "legacy"}});
  put_row(std::string(kOplogLegacyTable), 1, legacy);
  put_row(std::string(kOplogLegacyTable), 2, "");  // empty values are passed over
  // Two heartbeats left the next number at 3. Moving it to 4 makes 3 count as handed out, so that
  // the legacy row planted next is within reach of the read.
  set_next_seq(4);
  put_row(std::string(kOplogLegacyTable), 3, legacy);
  auto read = read_oplog(storage(), 0, 3);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ((*read)[0].first, 1);
  // Both rows numbered 1 have "n" under "op", so this alone does not tell them apart. The missing
  // "from" in the next check shows that the shard table's row was returned.
  EXPECT_EQ(*core::decode_document((*read)[0].second)->get("op")->as_string(), "n");
  EXPECT_FALSE(core::decode_document((*read)[0].second)->contains("from"));
  EXPECT_EQ((*read)[1].first, 2) << "a number in two tables is returned once";
  EXPECT_EQ((*read)[2].first, 3);
  // Here the start itself is a number that only the legacy table holds.
  EXPECT_EQ(seqs(3, 10), (std::vector<std::int64_t>{3}));
}

TEST_F(Reading, StartAboveTheVisibleSequenceReadsNothing) {
  heartbeats(2);
  EXPECT_TRUE(seqs(3, 10).empty());
}

TEST_F(Reading, FloorIsTheLowestStoredNumber) {
  EXPECT_EQ(*oplog_floor_seq(storage()), 0);
  heartbeats(3);
  EXPECT_EQ(*oplog_floor_seq(storage()), 1);
  auto s = session();
  testing::commit_in_transaction(s, [&] {
    // Entry 1 lives in shard 1 % count, so the table name is computed and the test holds for
    // whatever count the process runs with. With that row gone, the floor moves up to 2, which may
    // be in another table.
    auto cursor = s.open_cursor(oplog_shard_table_name(1 % oplog_shard_count()));
    ASSERT_TRUE(cursor);
    cursor->set_key_q(1);
    ASSERT_TRUE(cursor->remove());
  });
  EXPECT_EQ(*oplog_floor_seq(storage()), 2);
  // The legacy table counts towards the floor as well, and negative keys sort below the rest. The
  // value is no document, so the floor depends on the key alone.
  put_row(std::string(kOplogLegacyTable), -7, "x");
  EXPECT_EQ(*oplog_floor_seq(storage()), -7);
}

TEST_F(Reading, PreImageOfAnEmptyValueIsNone) {
  // The row exists but its value is empty. The read must succeed and hold no image, which differs
  // from both an error and an empty image.
  put_row(std::string(kPreimagesTable), 9, "");
  auto image = read_preimage(storage(), 9);
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->has_value());
}

TEST_F(Reading, SeqForTsOnAnEmptyOplogIsTheNextNumber) {
  EXPECT_EQ(*find_seq_for_ts(storage(), 0, 0), 1);
}

TEST_F(Reading, SeqForTsFindsTheFirstEntryAtOrAfterTheTime) {
  heartbeats(3);
  auto read = entries();
  auto ts_of = [&](std::size_t i) { return read[i].second.get("ts")->get<core::Timestamp>(); };
  core::Timestamp second = ts_of(1);
  // An exact match counts: the time of entry 2 gives 2, not 3. One increment past the last entry
  // matches nothing and gives the next number, 4.
  EXPECT_EQ(*find_seq_for_ts(storage(), second.time, second.increment), 2);
  EXPECT_EQ(*find_seq_for_ts(storage(), 0, 0), 1);
  core::Timestamp last = ts_of(2);
  EXPECT_EQ(*find_seq_for_ts(storage(), last.time, last.increment + 1), 4) << "newer than all";
  // Entries without a timestamp `ts` are passed over.
  set_next_seq(6);
  // Entry 4 has a "ts" of the wrong type, an integer, and entry 5 cannot be decoded. Both are
  // skipped without an error, so the answer is the next number, 6.
  put_row(oplog_shard_table_name(0), 4, encode(core::Document{{"ts", std::int64_t{1}}}));
  put_row(oplog_shard_table_name(0), 5, "not bson");
  EXPECT_EQ(*find_seq_for_ts(storage(), last.time, last.increment + 1), 6);
}

TEST_F(Reading, SeqForTsAnswersFromItsLastPassWhenEarlierNumbersStayInFlight) {
  // Taken before either append, so both entries are at or after this time and only visibility
  // decides which one is found.
  ClusterTime before = *current_cluster_time(storage());
  wt::WtSession attempt = session();
  ASSERT_TRUE(attempt.begin_transaction());
  OplogAttempt oplog(storage());
  std::vector<core::Document> held{core::Document{{"op", "n"}, {"ns", ""}, {"o", core::Document{}}}};
  // Takes number 1 inside a transaction that stays open, which holds the entry in flight while the
  // heartbeat gets number 2.
  ASSERT_TRUE(append_oplog_doc(oplog, attempt, std::move(held), OplogPreImages(1)));
  std::int64_t later =
      std::async(std::launch::async, [&] { return *emit_noop_heartbeat(storage()); }).get();
  EXPECT_EQ(later, 2);
  // Entry 1 is not visible yet; 2 qualifies but cannot be confirmed first.
  EXPECT_EQ(*find_seq_for_ts(storage(), before.secs, before.inc), 2);
  // Settling comes after the commit. Once both are done entry 1 can be read, and the same query
  // now answers 1.
  ASSERT_TRUE(attempt.commit_transaction());
  oplog.settle_committed(ignore_blocking());
  EXPECT_EQ(*find_seq_for_ts(storage(), before.secs, before.inc), 1);
}

}  // namespace
}  // namespace orvandel::storage
