// The synchronous append: numbering, shard tables, entry forms, pre-images,
// cluster times (also across reopen) and the heartbeat.
#include <gtest/gtest.h>

#include "storage/common/api.hpp"
#include "storage/common/table_access.hpp"
#include "storage/oplog/append.hpp"
#include "storage/oplog/cluster_time.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/oplog/shards.hpp"
#include "storage/oplog/tables.hpp"
#include "storage/oplog/visibility.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/test_transaction.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

using testing_support::encode;
using testing_support::field_names;

class OplogAppend : public testing_support::OpenStorage {
 protected:
  // One "i"-shaped entry document for record `n`.
  static core::Document insert_entry(std::int32_t n) {
    core::Document o;
    o.append("_id", n);
    o.append("v", "x");
    core::Document o2;
    o2.append("_id", n);
    return oplog_entry_doc("i", "db.c", std::nullopt, std::move(o), std::move(o2));
  }

  Result<std::int64_t> append(std::vector<core::Document> docs, OplogPreImages pre = {}) {
    // The append wants one pre-image slot per document, so an omitted list is filled with empty
    // slots. A list that is given passes through unchanged, even when its length is wrong.
    if (pre.empty()) pre.resize(docs.size());
    auto s = session();
    // The result is the last number the call used, or 0 when it appended nothing.
    return append_oplog_one_off(storage(), s, std::move(docs), pre);
  }

  // The keys stored in one table (none when it does not exist).
  std::vector<std::int64_t> keys_of(const std::string& uri) {
    auto s = session();
    auto cursor = open_cursor_if_exists(s, uri);
    EXPECT_TRUE(cursor);
    std::vector<std::int64_t> keys;
    // Two layers are tested: the outer result says whether opening failed, the inner optional
    // whether the table exists.
    if (!*cursor) return keys;
    while (*(*cursor)->next()) keys.push_back(*(*cursor)->get_key_q());
    return keys;
  }

  std::int64_t entry_count() {
    // The counter belongs to the shared runtime state, so it is read under the oplog's mutex.
    std::scoped_lock guard(storage().runtime->oplog.mutex);
    return storage().runtime->oplog.state.entry_count;
  }
};

TEST_F(OplogAppend, OneCallTakesConsecutiveNumbersInTheShardOfItsFirst) {
  // The expected key lists hold only with more than one shard, since 1 % shards and 2 % shards
  // must name different tables.
  const int shards = oplog_shard_count();
  auto first = append({insert_entry(1)});
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, 1);
  auto last = append({insert_entry(2), insert_entry(3), insert_entry(4)});
  ASSERT_TRUE(last) << last.error().display();
  EXPECT_EQ(*last, 4);

  EXPECT_EQ(keys_of(oplog_shard_table_name(1 % shards)), (std::vector<std::int64_t>{1}));
  std::vector<std::int64_t> second_call{2, 3, 4};
  // The shard is chosen once per call: numbers 3 and 4 stay with 2 instead of going to the tables
  // of their own remainders.
  EXPECT_EQ(keys_of(oplog_shard_table_name(2 % shards)), second_call);
  auto read = entries();
  ASSERT_EQ(read.size(), 4u);
  for (std::size_t i = 0; i < read.size(); ++i) {
    // Reading joins the shard tables back into number order, so the split between shards is
    // invisible here.
    EXPECT_EQ(read[i].first, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(read[i].second.get("o")->as_document()->get("_id")->get<std::int32_t>(),
              static_cast<std::int32_t>(i + 1));
  }
  EXPECT_EQ(entry_count(), 4);
}

TEST_F(OplogAppend, EntryEndsWithTsThenWallAndKeepsItsFieldOrder) {
  ASSERT_TRUE(append({insert_entry(7)}));
  auto read = entries();
  ASSERT_EQ(read.size(), 1u);
  const core::Document& entry = read[0].second;
  // `insert_entry` supplies only the first four fields; the append adds ts and wall. There is no
  // "ui" because it passes no uuid.
  EXPECT_EQ(field_names(entry),
            (std::vector<std::string>{"op", "ns", "o", "o2", "ts", "wall"}));
  EXPECT_TRUE(entry.get("ts")->is<core::Timestamp>());
  EXPECT_GT(entry.get("wall")->get<core::DateTime>().millis, 0);
}

TEST_F(OplogAppend, EncodedEntryIsStoredAsBuiltWithTsAndWallAppended) {
  core::Bytes o = encode(core::Document{{"_id", std::int32_t{1}}, {"b", 2.5}});
  core::Bytes o2 = encode(core::Document{{"_id", std::int32_t{1}}});
  core::Bytes uuid(16, '\x11');
  auto built = build_oplog_entry("i", "db.c", uuid, o, o2);
  ASSERT_TRUE(built);
  auto s = session();
  std::vector<OplogEntryInput> inputs{*built};
  // Declared before the transaction, so if an ASSERT leaves early the transaction is destroyed
  // first and the attempt after it.
  OplogAttempt attempt(storage());
  testing::TestTransaction transaction(s);
  ASSERT_TRUE(append_oplog_entry(attempt, s, std::move(inputs), OplogPreImages(1)));
  transaction.commit();
  // Settling follows the commit, because only then are the entries really stored.
  attempt.settle_committed(ignore_blocking());

  auto read = read_oplog(storage(), 1, 10);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  const core::Bytes& stored = (*read)[0].second;
  // Everything before the built document's terminator is kept byte for byte.
  EXPECT_EQ(stored.substr(4, built->size() - 5), built->substr(4, built->size() - 5));
  auto doc = core::decode_document(stored);
  ASSERT_TRUE(doc);
  EXPECT_EQ(field_names(*doc),
            (std::vector<std::string>{"op", "ns", "ui", "o", "o2", "ts", "wall"}));
}

TEST_F(OplogAppend, PreImageRowOnlyForTheEntryThatHasOne) {
  // The rows are keyed by entry number. The three entries get 1, 2 and 3, so the only pre-image
  // lands under 2.
  OplogPreImages pre{std::nullopt, encode(core::Document{{"_id", std::int32_t{2}}}), std::nullopt};
  ASSERT_TRUE(append({insert_entry(1), insert_entry(2), insert_entry(3)}, pre));
  EXPECT_EQ(keys_of(std::string(kPreimagesTable)), (std::vector<std::int64_t>{2}));
  auto image = read_preimage(storage(), 2);
  ASSERT_TRUE(image);
  EXPECT_EQ(*image, pre[1]);
  auto none = read_preimage(storage(), 1);
  // A missing pre-image is a successful read with an empty optional, not an error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST_F(OplogAppend, NothingIsConsumedWhileOffOrForAnEmptyList) {
  auto empty = append({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0);
  storage().write_oplog = false;
  auto off = append({insert_entry(1)});
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, 0);
  auto beat = emit_noop_heartbeat(storage());
  ASSERT_TRUE(beat);
  EXPECT_EQ(*beat, 0);
  EXPECT_EQ(*oplog_tail_seq(storage()), 0);
  storage().write_oplog = true;
  // Number 1 is still free, which shows that the empty list, the append while off and the
  // heartbeat while off reserved nothing.
  EXPECT_EQ(*append({insert_entry(1)}), 1);
}

TEST_F(OplogAppend, MismatchedPreImageListIsRefusedBeforeReserving) {
  auto s = session();
  std::vector<core::Document> docs{insert_entry(1), insert_entry(2)};
  // Two documents with one pre-image slot. The tail staying at 0 shows that the lengths are
  // compared before any number is taken, unlike an entry that fails while being built.
  auto refused = append_oplog_one_off(storage(), s, std::move(docs), OplogPreImages(1));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(StorageErrorKind::Internal));
  EXPECT_EQ(*oplog_tail_seq(storage()), 0);
}

TEST_F(OplogAppend, HeartbeatEntryForm) {
  auto seq = emit_noop_heartbeat(storage());
  ASSERT_TRUE(seq) << seq.error().display();
  EXPECT_EQ(*seq, 1);
  auto read = entries();
  ASSERT_EQ(read.size(), 1u);
  const core::Document& entry = read[0].second;
  EXPECT_EQ(field_names(entry), (std::vector<std::string>{"op", "ns", "o", "ts", "wall"}));
  EXPECT_EQ(*entry.get("op")->as_string(), "n");
  EXPECT_EQ(*entry.get("ns")->as_string(), "");
  EXPECT_TRUE(core::identical(*entry.get("o"), core::Document{{"msg", "periodic noop"}}));
}

struct ClockCase {
  std::int64_t now;
  ClusterTime expected;
};

class ClusterTimeRule : public ::testing::TestWithParam<ClockCase> {};

// A clock at or behind the last second keeps that second and raises the increment, so 99 gives
// (100, 8). A later clock is taken over and the increment restarts at 1, so 101 gives (101, 1).
TEST_P(ClusterTimeRule, FromLastTime100_7) {
  OplogState state;
  state.last_ts_secs = 100;
  state.last_ts_ord = 7;
  EXPECT_EQ(next_cluster_time(state, GetParam().now), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Clock, ClusterTimeRule,
                         ::testing::Values(ClockCase{100, {100, 8}}, ClockCase{99, {100, 8}},
                                           ClockCase{101, {101, 1}}, ClockCase{0, {100, 8}}));

TEST(ClusterTimeRuleSequence, ClockStandingStillOrGoingBackOnlyGrowsTheIncrement) {
  OplogState state;
  state.last_ts_secs = 100;
  state.last_ts_ord = 7;
  EXPECT_EQ(next_cluster_time(state, 100), (ClusterTime{100, 8}));
  // The call also advances the state it is given, which is why the second result is 9 and not 8
  // again.
  EXPECT_EQ(next_cluster_time(state, 99), (ClusterTime{100, 9}));
  EXPECT_EQ(next_cluster_time(state, 101), (ClusterTime{101, 1}));
}

TEST_F(OplogAppend, CurrentClusterTimeIsConsumedAndEntriesComeLater) {
  auto t1 = current_cluster_time(storage());
  auto t2 = current_cluster_time(storage());
  ASSERT_TRUE(t1 && t2);
  EXPECT_LT(*t1, *t2);
  // The wall clock may reach a new second between the two calls, and then the increment restarts;
  // exact succession holds only within one second.
  if (t2->secs == t1->secs) {
    EXPECT_EQ(t2->inc, t1->inc + 1);
  }
  ASSERT_TRUE(append({insert_entry(1)}));
  auto read = entries();
  ASSERT_EQ(read.size(), 1u);
  auto ts = read[0].second.get("ts")->get<core::Timestamp>();
  ClusterTime entry_time{ts.time, ts.increment};
  // The entry must sort after a time already handed out, so reading the cluster time uses that
  // value up.
  EXPECT_LT(*t2, entry_time);
  if (entry_time.secs == t2->secs) {
    EXPECT_EQ(entry_time.inc, t2->inc + 1);
  }
}

TEST_F(OplogAppend, NumbersAndClusterTimesKeepGrowingAcrossReopen) {
  ASSERT_TRUE(append({insert_entry(1), insert_entry(2)}));
  auto before = entries().back().second.get("ts")->get<core::Timestamp>();
  reopen();
  auto seq = append({insert_entry(3)});
  ASSERT_TRUE(seq);
  // Numbering resumes after the stored entries 1 and 2 instead of starting again at 1.
  EXPECT_EQ(*seq, 3);
  auto after = entries().back().second.get("ts")->get<core::Timestamp>();
  // The open moves the last time past the clock: a later second, increment 1.
  EXPECT_GT(after.time, before.time);
  EXPECT_EQ(after.increment, 1u);
  EXPECT_EQ(entries().size(), 3u);
}

TEST_F(OplogAppend, DeferredEntriesCountAsStoredOnlyOnceTheirAttemptCommits) {
  // The rolled-back pass comes first and uses up numbers 1 and 2, so the committed pass gets 3 and
  // 4.
  for (bool commit : {false, true}) {
    auto s = session();
    ASSERT_TRUE(s.begin_transaction());
    OplogAttempt attempt(storage());
    std::vector<core::Document> docs{insert_entry(1), insert_entry(2)};
    ASSERT_TRUE(append_oplog_doc(attempt, s, std::move(docs), OplogPreImages(2)));
    EXPECT_EQ(entry_count(), 0) << "nothing counts before the attempt ends";
    if (commit) {
      ASSERT_TRUE(s.commit_transaction());
      // Returns the last number committed, here 4. The transaction has to end before the attempt
      // is settled, in either branch.
      EXPECT_EQ(attempt.settle_committed(ignore_blocking()), 4);
    } else {
      ASSERT_TRUE(s.rollback_transaction());
      attempt.settle_rolled_back();
    }
    EXPECT_TRUE(attempt.ranges().empty());
  }
  EXPECT_EQ(entry_count(), 2);
  auto read = entries();
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].first, 3);  // 1 and 2 were rolled back: a gap
  // Appends outside an attempt count at once.
  ASSERT_TRUE(emit_noop_heartbeat(storage()));
  EXPECT_EQ(entry_count(), 3);
}

TEST_F(OplogAppend, FailedAppendConsumesItsNumbersButLeavesNothingInFlight) {
  auto s = session();
  // These bytes are not a BSON document, so the append fails after it has already reserved number
  // 1.
  std::vector<OplogEntryInput> broken{core::Bytes("not a document")};
  Result<void> failed;
  {
    // The inner scope ends the attempt before the checks below, and its end releases the reserved
    // number. `failed` is declared outside so that the error outlives it.
    OplogAttempt attempt(storage());
    failed = append_oplog_entry(attempt, s, std::move(broken), OplogPreImages(1));
  }
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(StorageErrorKind::Bson));
  EXPECT_EQ(*oplog_tail_seq(storage()), 1);
  EXPECT_EQ(visible_oplog_seq(storage()), 1) << "the gap does not hold readers back";
  EXPECT_EQ(entry_count(), 0);
  // Number 1 is not handed out again; it stays a gap.
  EXPECT_EQ(*append({insert_entry(1)}), 2);
}

TEST_F(OplogAppend, FailedDeferredAppendCountsNothingEvenIfTheAttemptCommits) {
  auto s = session();
  ASSERT_TRUE(s.begin_transaction());
  OplogAttempt attempt(storage());
  // The first input is valid and the second is not. The failure covers the whole call, so not even
  // the valid entry may be counted.
  std::vector<OplogEntryInput> inputs{insert_entry(1), core::Bytes("\x05")};
  ASSERT_FALSE(append_oplog_entry(attempt, s, std::move(inputs), OplogPreImages(2)));
  EXPECT_EQ(visible_oplog_seq(storage()), 0) << "deferred: released by the attempt's end";
  ASSERT_TRUE(s.commit_transaction());
  // Settling returns 0 because no entry counts, even though the transaction committed. It still
  // releases numbers 1 and 2, so visibility moves from 0 to 2.
  EXPECT_EQ(attempt.settle_committed(ignore_blocking()), 0);
  EXPECT_EQ(visible_oplog_seq(storage()), 2);
  EXPECT_EQ(entry_count(), 0);
}

}  // namespace
}  // namespace orvandel::storage
