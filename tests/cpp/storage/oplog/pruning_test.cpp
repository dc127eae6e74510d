// Oplog pruning: the count and time rules over the merged tables, the walk's
// stop rules, the stable-checkpoint bound and its kick, pre-images going with
// their entries, and the prune the synchronous append starts.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storage/common/api.hpp"
#include "storage/common/table_access.hpp"
#include "storage/oplog/append.hpp"
#include "storage/oplog/async_session.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/oplog/pruning.hpp"
#include "storage/oplog/tables.hpp"
#include "storage/oplog/visibility.hpp"
#include "storage/write/frame.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/disk_trip.hpp"
#include "tests/cpp/storage/support/test_transaction.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// How a hand-written entry row looks.
enum class Stamp { Ts, NoTs, TsNotTimestamp, NotBson };

// One entry row written by hand: seq becomes the table key, table picks a shard or the legacy
// table, and ts_secs matters for just the two stamps that write a `ts`, Ts and TsNotTimestamp.
struct Row {
  std::int64_t seq;
  std::string table;  // "sh<N>" or "legacy"
  Stamp stamp = Stamp::Ts;
  std::uint32_t ts_secs = 0;
};

// A well-formed row. The tests mostly use 10 for an entry older than the cutoff and 9000 for one
// younger than it, with the clock at 10000.
Row at(std::int64_t seq, std::uint32_t secs, std::string table = "sh0") {
  return Row{seq, std::move(table), Stamp::Ts, secs};
}
// A row whose time cannot be read. With TsNotTimestamp the `ts` is the integer 0, a value far
// below the cutoffs used, so if such a row stays, it is the type that kept it and not the number.
Row odd(std::int64_t seq, Stamp stamp, std::string table = "sh0") {
  return Row{seq, std::move(table), stamp, 0};
}

// The helpers write rows straight into the tables, past the append, and set the shared runtime
// fields that pruning reads. A test can thus choose the clock, the limits, the layout over shards
// and even malformed entries, but it must keep entry_count in step itself.
class OplogPruning : public testing_support::OpenStorage {
 protected:
  // Names other than "legacy" need a two-character prefix before the shard number: "sh15" gives
  // 15. Without digits there, std::stoi throws.
  static std::string uri_of(const std::string& table) {
    if (table == "legacy") return std::string(kOplogLegacyTable);
    return oplog_shard_table_name(std::stoi(table.substr(2)));
  }

  // The three stamps that give a document share `op`, `ns` and `o` and differ in `ts` alone, so a
  // different outcome in a test can be put down to the stamp.
  static core::Bytes entry_bytes(const Row& row) {
    if (row.stamp == Stamp::NotBson) return "not a document";
    core::Document doc;
    doc.append("op", "n");
    doc.append("ns", "");
    if (row.stamp == Stamp::Ts) doc.append("ts", core::Timestamp{row.ts_secs, 1});
    if (row.stamp == Stamp::TsNotTimestamp) doc.append("ts", std::int64_t{row.ts_secs});
    doc.append("o", core::Document());
    return *core::encode_document(doc);
  }

  // Writes inside the caller's transaction. The create comes first because a fresh home may not
  // have this shard or the pre-image table yet; on a table that exists it changes nothing. A
  // failed assertion leaves this helper but not the calling test.
  static void put(wt::WtSession& s, std::string_view uri, std::int64_t seq,
                  std::string_view value) {
    ASSERT_TRUE(s.create(uri, oplog_table_config(false)));
    auto cursor = s.open_cursor(uri);
    ASSERT_TRUE(cursor);
    cursor->set_key_q(seq);
    cursor->set_value_u(value);
    ASSERT_TRUE(cursor->insert());
  }
  // Commits one row on a session of its own. It leaves entry_count alone, which suits pre-images,
  // as they are not counted as entries.
  void put(std::string_view uri, std::int64_t seq, std::string_view value) {
    auto s = session();
    orvandel::testing::commit_in_transaction(s, [&] { put(s, uri, seq, value); });
  }

  // Writes the rows and makes entry_count their number.
  void write_rows(const std::vector<Row>& rows) {
    auto s = session();
    orvandel::testing::commit_in_transaction(s, [&] {
      for (const Row& row : rows) put(s, uri_of(row.table), row.seq, entry_bytes(row));
    });
    // The append would have kept this count, but these rows went around it. The value is assigned
    // and not added, so a second call in one test would forget the rows of the first.
    std::scoped_lock guard(storage().runtime->oplog.mutex);
    storage().runtime->oplog.state.entry_count = static_cast<std::int64_t>(rows.size());
  }

  // Reads on a new session, so it sees committed rows and nothing of a transaction still open
  // elsewhere. Keys come in ascending order, which lets a test take front() as the lowest.
  std::vector<std::int64_t> keys_of(std::string_view uri) {
    auto s = session();
    auto cursor = open_cursor_if_exists(s, uri);
    EXPECT_TRUE(cursor);
    std::vector<std::int64_t> keys;
    // A table that was never created has no cursor and counts as empty.
    if (!*cursor) return keys;
    while (*(*cursor)->next()) keys.push_back(*(*cursor)->get_key_q());
    return keys;
  }

  // Every stored entry number, over all tables.
  std::set<std::int64_t> stored() {
    // The set merges the shards and the legacy table into one ascending order, so begin() is the
    // oldest entry left and rbegin() the newest, whichever table holds them.
    std::set<std::int64_t> keys;
    for (const std::string& uri : all_oplog_table_names()) {
      for (std::int64_t key : keys_of(uri)) keys.insert(key);
    }
    return keys;
  }

  std::int64_t entry_count() {
    std::scoped_lock guard(storage().runtime->oplog.mutex);
    return storage().runtime->oplog.state.entry_count;
  }

  SharedRuntime& runtime() { return *storage().runtime; }

  // Callers pass OplogPreImages of the same length along with these, one slot for each document.
  static std::vector<core::Document> noop_entries(int n) {
    std::vector<core::Document> docs;
    for (int i = 0; i < n; ++i) {
      docs.push_back(oplog_entry_doc("n", "", std::nullopt, core::Document()));
    }
    return docs;
  }

  // Turns the bound on without taking a checkpoint: the cell holds just what the test puts there,
  // which also allows values such as 0 or -5.
  void stable_on(std::int64_t stable_seq) {
    runtime().modes.stable_checkpoints = true;
    storage().runtime->stable_seq.store(stable_seq);
  }
};

// One run of the pruner with its expected result. The cases fill the fields by position, so their
// order here matters, and a case that stops before the last one expects no kick.
struct PruneCase {
  const char* name;
  std::vector<Row> rows;
  std::uint64_t max_entries = 100000;
  std::int64_t retention = 3600;
  std::int64_t now = 10000;
  std::optional<std::int64_t> stable;  // stable checkpoints on, with this cell
  // The numbers that must go; their count is also the expected return value.
  std::set<std::int64_t> removed;
  // Expected where the stable bound holds back the count rule. Seven entries with a cap of 2 have
  // an excess of 5, but a cell of 2 lets just 1 and 2 go, so a checkpoint is asked for. When the
  // bound stops the time rule alone, no kick is expected.
  bool kicked = false;
};

// WithParamInterface adds the parameter to a fixture that already derives from ::testing::Test;
// TestWithParam would bring in a second Test base.
class PruneRules : public OplogPruning, public ::testing::WithParamInterface<PruneCase> {};

// The count rule runs first and the time rule goes on from where it ends. With eight entries and a
// cap of 3 the excess is 5, so 1 to 5 go although they are recent; 6 goes by its time of 10; 7, at
// 9000, ends the walk, and 8 stays although it is as old as 6.
TEST_P(PruneRules, RemovesExactlyTheSelectedEntries) {
  const PruneCase& c = GetParam();
  write_rows(c.rows);
  runtime().pruner.max_entries = c.max_entries;
  runtime().pruner.retention_seconds = c.retention;
  if (c.stable) stable_on(*c.stable);
  // Taken before the prune, so that the expected set is built from what the tables really held.
  std::set<std::int64_t> before = stored();

  auto pruned = prune_oplog_core(runtime(), c.now);
  ASSERT_TRUE(pruned) << pruned.error().display();

  EXPECT_EQ(*pruned, static_cast<std::int64_t>(c.removed.size()));
  std::set<std::int64_t> expected;
  for (std::int64_t key : before) {
    if (!c.removed.contains(key)) expected.insert(key);
  }
  EXPECT_EQ(stored(), expected);
  // The count in memory must fall by exactly the number of rows removed, or later prunes would
  // work with a wrong excess.
  EXPECT_EQ(entry_count(), static_cast<std::int64_t>(c.rows.size() - c.removed.size()));
  EXPECT_EQ(storage().runtime->checkpoint_kick.load(), c.kicked);
}

// now 10000 with 3600 s of retention: the cutoff is 6400.
INSTANTIATE_TEST_SUITE_P(
    Cases, PruneRules,
    ::testing::Values(
        PruneCase{"EmptyOplog", {}, 0, 3600, 10000, std::nullopt, {}},
        PruneCase{"OldestAtTheCutoffStays", {at(1, 6400), at(2, 6401)}, 100000, 3600, 10000,
                  std::nullopt, {}},
        PruneCase{"TimeRuleTakesOnlyStrictlyOlder", {at(1, 6398), at(2, 6399), at(3, 6400)},
                  100000, 3600, 10000, std::nullopt, {1, 2}},
        PruneCase{"CountRuleTakesRecentEntriesThenTimeRuleGoesOn",
                  {at(1, 9000), at(2, 9000), at(3, 9000), at(4, 9000), at(5, 9000), at(6, 10),
                   at(7, 9000), at(8, 10)},
                  3, 3600, 10000, std::nullopt, {1, 2, 3, 4, 5, 6}},
        PruneCase{"CapOfZeroTakesEverything", {at(1, 9000), at(2, 9000)}, 0, 3600, 10000,
                  std::nullopt, {1, 2}},
        PruneCase{"EntryWithoutTsEndsTheTimeRule",
                  {at(1, 10), odd(2, Stamp::NoTs), at(3, 10)}, 100000, 3600, 10000,
                  std::nullopt, {1}},
        PruneCase{"TsOfAnotherTypeEndsTheTimeRule",
                  {at(1, 10), odd(2, Stamp::TsNotTimestamp), at(3, 10)}, 100000, 3600, 10000,
                  std::nullopt, {1}},
        PruneCase{"UnreadableEntryEndsTheTimeRule",
                  {at(1, 10), odd(2, Stamp::NotBson), at(3, 10)}, 100000, 3600, 10000,
                  std::nullopt, {1}},
        PruneCase{"CountRulePassesOverEntriesItDoesNotRead",
                  {odd(1, Stamp::NoTs), odd(2, Stamp::NotBson), at(3, 10), at(4, 9000)}, 2,
                  3600, 10000, std::nullopt, {1, 2, 3}},
        PruneCase{"OldestWithoutTsTakesTheWalkWhichStopsAtOnce",
                  {odd(1, Stamp::NoTs), at(2, 10)}, 100000, 3600, 10000, std::nullopt, {}},
        PruneCase{"NegativeCutoffRemovesNothingByTime", {at(1, 0), at(2, 0)}, 100000, 3600, 10,
                  std::nullopt, {}},
        PruneCase{"NegativeRetentionPutsTheCutoffInTheFuture", {at(1, 10050), at(2, 10200)},
                  100000, -100, 10000, std::nullopt, {1}},
        PruneCase{"MergesShardsAndLegacyInSequenceOrder",
                  {at(1, 10, "sh0"), at(2, 10, "sh3"), at(3, 10, "legacy"), at(4, 10, "sh0"),
                   at(5, 9000, "sh15")},
                  100000, 3600, 10000, std::nullopt, {1, 2, 3, 4}},
        PruneCase{"YoungEntryInAnotherShardStopsTheWalk",
                  {at(1, 10, "sh0"), at(2, 9000, "sh1"), at(3, 10, "sh0")}, 100000, 3600, 10000,
                  std::nullopt, {1}},
        PruneCase{"StableBoundHoldsTheCountRuleBackAndKicks",
                  {at(1, 10), at(2, 10), at(3, 10), at(4, 10), at(5, 10), at(6, 10), at(7, 10)},
                  2, 3600, 10000, 2, {1, 2}, true},
        PruneCase{"StableBoundHoldsTheTimeRuleBackWithoutKick",
                  {at(1, 10), at(2, 10), at(3, 10)}, 100000, 3600, 10000, 2, {1, 2}, false},
        PruneCase{"StableCellAtZeroProtectsEverything", {at(1, 10), at(2, 10)}, 0, 3600, 10000,
                  0, {}, true},
        PruneCase{"NegativeStableCellProtectsEverything", {at(1, 10), at(2, 10)}, 100000, 3600,
                  10000, -5, {}, false},
        PruneCase{"StableBoundAboveTheOplogDoesNotKick", {at(1, 9000), at(2, 9000)}, 1, 3600,
                  10000, 50, {1}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Entries 1 and 2 are old enough to go and 3 is not. Pre-images exist for 1 and 3, so the prune
// meets one entry with a pre-image and one without.
TEST_F(OplogPruning, PreImagesGoWithTheirEntriesAndAMissingOneIsNoError) {
  write_rows({at(1, 10), at(2, 10), at(3, 9000)});
  put(kPreimagesTable, 1, "pre-1");
  put(kPreimagesTable, 3, "pre-3");

  auto pruned = prune_oplog_core(runtime(), 10000);
  ASSERT_TRUE(pruned) << pruned.error().display();
  EXPECT_EQ(*pruned, 2);  // entry 2 had no pre-image and still counts
  EXPECT_EQ(keys_of(kPreimagesTable), std::vector<std::int64_t>{3});
  EXPECT_EQ(stored(), std::set<std::int64_t>{3});
}

// The selection is 2, 3 and 5. Pre-image 4 lies between selected numbers but belongs to no entry
// and must survive, so pre-images have to go by exact number; removing the whole range from 2 to 5
// would take it too.
TEST_F(OplogPruning, OnlyThePreImagesOfSelectedEntriesGo) {
  write_rows({at(2, 10), at(3, 10), at(5, 10), at(6, 9000)});
  // Below the range, in a gap of the numbers, selected, and past the range.
  for (std::int64_t seq : {1, 3, 4, 5, 6, 9}) put(kPreimagesTable, seq, "pre");

  auto pruned = prune_oplog_core(runtime(), 10000);
  ASSERT_TRUE(pruned) << pruned.error().display();
  EXPECT_EQ(*pruned, 3);
  // 3 and 5 went with their entries. Entry 2 had no pre-image, and 6 still has its entry.
  EXPECT_EQ(keys_of(kPreimagesTable), (std::vector<std::int64_t>{1, 4, 6, 9}));
  EXPECT_EQ(stored(), std::set<std::int64_t>{6});
}

TEST_F(OplogPruning, OneCallSelectsAtMostTheFloorUnlessTheExcessIsLarger) {
  std::vector<Row> rows;
  for (std::int64_t seq = 1; seq <= kPruneSelectionFloor + 5; ++seq) rows.push_back(at(seq, 10));
  write_rows(rows);

  // Everything is old, nothing is excess: the time rule stops at the floor.
  auto first = prune_oplog_core(runtime(), 10000);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, kPruneSelectionFloor);
  // The oldest entries go first, so what is left starts right after the floor.
  EXPECT_EQ(*stored().begin(), kPruneSelectionFloor + 1);
  auto second = prune_oplog_core(runtime(), 10000);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 5);
  EXPECT_TRUE(stored().empty());
}

// The entries come through the real append and carry current times, so the first prune finds none
// past the retention. The second one moves the cutoff instead of the entries.
TEST_F(OplogPruning, HandlePruneReadsTheWallClockWhenNoTimeIsGiven) {
  std::vector<core::Document> docs;
  for (int i = 0; i < 3; ++i) {
    docs.push_back(oplog_entry_doc("n", "", std::nullopt, core::Document()));
  }
  {
    auto s = session();
    ASSERT_TRUE(append_oplog_one_off(storage(), s, std::move(docs), OplogPreImages(3)));
  }
  auto kept = prune_oplog(storage(), std::nullopt);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, 0);
  EXPECT_EQ(stored().size(), 3U);

  // Cluster times may run ahead of the clock; a cutoff a day ahead is past them.
  runtime().pruner.retention_seconds = -86400;
  auto pruned = prune_oplog(storage(), std::nullopt);
  ASSERT_TRUE(pruned);
  EXPECT_EQ(*pruned, 3);
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(entry_count(), 0);
}

// The cap of 10 is exceeded long before the prune happens: the append starts one by the number of
// entries added since the last, not by the excess. The counter runs over entries and not calls, as
// 999 in one call and 1 in the next reach it together.
TEST_F(OplogPruning, SynchronousAppendPrunesAfterEveryThousandEntries) {
  runtime().pruner.max_entries = 10;
  auto append = [&](int n) {
    auto s = session();
    auto done = append_oplog_one_off(storage(), s, noop_entries(n), OplogPreImages(n));
    ASSERT_TRUE(done) << done.error().display();
  };

  append(kPruneEveryEntries - 1);
  EXPECT_EQ(stored().size(), static_cast<std::size_t>(kPruneEveryEntries - 1));
  append(1);  // the thousandth entry starts the prune
  // 1000 entries less the cap of 10 gives an excess of 990, which leaves 991 to 1000.
  EXPECT_EQ(stored().size(), 10U);
  EXPECT_EQ(entry_count(), 10);
  EXPECT_EQ(*stored().rbegin(), kPruneEveryEntries);  // the newest entries stay
  append(5);  // the counter started again: no prune yet
  EXPECT_EQ(stored().size(), 15U);
}

// Five committed entries and 995 more inside the write reach the thousand, so the prune falls due
// while the transaction is open.
TEST_F(OplogPruning, PruneDueInsideAWriteRunsAfterItsCommit) {
  {
    auto s = session();
    ASSERT_TRUE(append_oplog_one_off(storage(), s, noop_entries(5), OplogPreImages(5)));
  }
  // Set after the first append, whose five entries are below the cap anyway.
  runtime().pruner.max_entries = 10;
  auto written = run_write_frame_void(
      storage(), "db", "c", "test",
      [&](WriteAttempt& attempt) {
        // The thousandth entry makes a prune due; with the transaction open it
        // only waits on the attempt.
        auto appended =
            append_oplog_doc(attempt.oplog(), attempt.session(),
                             noop_entries(kPruneEveryEntries - 5),
                             OplogPreImages(kPruneEveryEntries - 5));
        if (!appended) return Result<void>(std::unexpected(appended.error()));
        EXPECT_TRUE(attempt.oplog().prune_due());
        // stored() reads on another session and so does not see the 995 uncommitted entries.
        EXPECT_EQ(stored().size(), 5U);
        return Result<void>();
      },
      ignore_blocking());
  ASSERT_TRUE(written) << written.error().display();
  // After the commit the prune counted the write's own entries too.
  EXPECT_EQ(stored().size(), 10U);
  // With 1000 entries and a cap of 10 the oldest one left is 991.
  EXPECT_EQ(*stored().begin(), kPruneEveryEntries - 9);
  EXPECT_EQ(entry_count(), 10);
}

// A prune that a write made due and a full disk refuses: the write has
// succeeded, nothing is pruned, and the handle goes on; with room again, the
// next prune removes what is due.
TEST_F(OplogPruning, APruneRefusedAfterAWriteLeavesTheWriteDone) {
  // Fills the disk where the frame announces the due prune.
  struct FillingHook final : MayBlockHook {
    // Set after construction; before_blocking needs it, so it must be in place before the frame
    // runs.
    Storage* storage = nullptr;
    void before_blocking() override { storage::testing::fill_disk(*storage); }
  } hook;
  hook.storage = &storage();
  // A cap of 0 makes each entry excess, so the prune has work to be refused. The entries carry
  // current times, far past the 10000 used as the clock below, so the time rule would not take
  // them.
  runtime().pruner.max_entries = 0;
  auto written = run_write_frame_void(
      storage(), "db", "c", "test",
      [&](WriteAttempt& attempt) {
        return append_oplog_doc(attempt.oplog(), attempt.session(),
                                noop_entries(kPruneEveryEntries),
                                OplogPreImages(kPruneEveryEntries));
      },
      hook);
  // The refusal of the prune must not turn into an error of the write, which has already
  // committed.
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(stored().size(), static_cast<std::size_t>(kPruneEveryEntries));
  EXPECT_EQ(entry_count(), kPruneEveryEntries);
  // The refused prune has not put the handle into a refusing state.
  EXPECT_EQ(refusal_error(storage()), std::nullopt);
  // Called directly, the prune hands the refusal to its caller, and it leaves the rows and the
  // count as they were.
  auto again = prune_oplog_core(runtime(), 10000);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(StorageErrorKind::DiskFull)) << again.error().debug();
  EXPECT_EQ(stored().size(), static_cast<std::size_t>(kPruneEveryEntries));
  storage::testing::free_disk(storage());
  auto pruned = prune_oplog_core(runtime(), 10000);
  ASSERT_TRUE(pruned) << pruned.error().display();
  EXPECT_EQ(*pruned, kPruneEveryEntries);
  EXPECT_EQ(entry_count(), 0);
}

// With the asynchronous oplog the session row moves above the entries a
// prune removes before they go, so that the next open does not take their
// numbers for lost.
TEST_F(OplogPruning, AnAsynchronousPruneRaisesTheSessionRowAboveWhatItRemoves) {
  write_rows({at(1, 10), at(2, 10), at(3, 9000)});
  runtime().modes.async_oplog = true;
  runtime().pruner.retention_seconds = 3600;
  {
    std::scoped_lock guard(runtime().oplog.mutex);
    // No drainer wrote these rows, so the watermark is set by hand to say that everything up to 3
    // is in the tables. The block releases the lock before the prune, which changes state under
    // the same mutex.
    runtime().oplog.state.drained_watermark = 3;
  }
  auto pruned = prune_oplog_core(runtime(), 10000);
  ASSERT_TRUE(pruned) << pruned.error().display();
  EXPECT_EQ(*pruned, 2);
  EXPECT_EQ(stored(), std::set<std::int64_t>{3});
  auto s = session();
  auto row = load_async_session_row(s);
  ASSERT_TRUE(row);
  // Entries 1 and 2 are gone, so the row now starts at 3, the first number still stored.
  EXPECT_EQ(row->first_seq, 3);
}

// The cap of 0 wants all four entries gone and the cell alone decides how far each call gets. With
// the cell at 1 one entry goes, and the rest is owed to a later checkpoint.
TEST_F(OplogPruning, StableBoundFollowsTheCellBetweenCalls) {
  write_rows({at(1, 10), at(2, 10), at(3, 10), at(4, 10)});
  runtime().pruner.max_entries = 0;
  stable_on(1);
  auto first = prune_oplog_core(runtime(), 10000);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1);
  // exchange also clears the flag, so that the last check sees a kick from the second call alone.
  EXPECT_TRUE(storage().runtime->checkpoint_kick.exchange(false));

  storage().runtime->stable_seq.store(4);  // a later stable checkpoint covers the rest
  auto second = prune_oplog_core(runtime(), 10000);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 3);
  EXPECT_FALSE(storage().runtime->checkpoint_kick.load());
  EXPECT_TRUE(stored().empty());
}

// Batches: a selection of these many entries, every third with a pre-image.
class PruneBatches : public OplogPruning, public ::testing::WithParamInterface<std::int64_t> {
 protected:
  // Entries 1..n in two shards, with their pre-images; entry_count n.
  void write_numbered(std::int64_t n) {
    auto s = session();
    // The position is the meaning: 0 is sh0 for even numbers, 1 is sh1 for odd ones, 2 is the
    // pre-image table. The order of the names in the loop below must stay as it is.
    std::vector<wt::WtCursor> cursors;
    for (const char* table : {"sh0", "sh1", "pre"}) {
      std::string uri = table == std::string("pre") ? std::string(kPreimagesTable) : uri_of(table);
      ASSERT_TRUE(s.create(uri, oplog_table_config(false)));
      cursors.push_back(*s.open_cursor(uri));
    }
    orvandel::testing::TestTransaction transaction(s);
    for (std::int64_t seq = 1; seq <= n; ++seq) {
      // Neighbouring numbers lie in different shards, so each batch has to take rows from both.
      ASSERT_TRUE(insert_oplog_row(cursors[seq % 2], seq, entry_bytes(at(seq, 9000))));
      if (seq % 3 == 0) {
        ASSERT_TRUE(insert_oplog_row(cursors[2], seq, "pre"));
      }
    }
    transaction.commit();
    std::scoped_lock guard(storage().runtime->oplog.mutex);
    storage().runtime->oplog.state.entry_count = n;
  }
};

TEST_P(PruneBatches, EveryEntryAndPreImageGoesAcrossBatches) {
  const std::int64_t n = GetParam();
  write_numbered(n);
  // The entries are stamped 9000 and young at 10000; the cap of 0 is what selects them all.
  runtime().pruner.max_entries = 0;
  auto pruned = prune_oplog_core(runtime(), 10000);
  ASSERT_TRUE(pruned) << pruned.error().display();
  EXPECT_EQ(*pruned, n);
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(keys_of(kPreimagesTable).empty());
  EXPECT_EQ(entry_count(), 0);
}

// With a batch of 1000 these are 1000, 1001 and 2500: exactly one batch, one entry over, and two
// full batches with a half one. They cover a selection that ends on a batch boundary, just past it
// and in the middle.
INSTANTIATE_TEST_SUITE_P(Sizes, PruneBatches,
                         ::testing::Values(kPruneEntriesPerBatch, kPruneEntriesPerBatch + 1,
                                           2 * kPruneEntriesPerBatch + kPruneEntriesPerBatch / 2));

// A row of the second batch written by an uncommitted transaction elsewhere:
// its removal meets the conflict.
TEST_F(PruneBatches, AFailedBatchRollsBackAloneAndTheCountFollowsWhatIsStored) {
  // With a batch of 1000 there are 2500 entries and the conflict is at 1500, in the middle of the
  // second batch. This is a TEST_F on a parameterised fixture, used for write_numbered; it has no
  // parameter, so GetParam must not be called here.
  const std::int64_t n = 2 * kPruneEntriesPerBatch + 500;
  const std::int64_t conflicting = kPruneEntriesPerBatch + 500;
  write_numbered(n);
  runtime().pruner.max_entries = 0;
  wt::WtSession other = session();
  ASSERT_TRUE(other.begin_transaction());
  {
    // The same even and odd rule as in write_numbered: 1500 is in sh0.
    auto cursor = other.open_cursor(uri_of("sh" + std::to_string(conflicting % 2)));
    cursor->set_key_q(conflicting);
    cursor->set_value_u(entry_bytes(at(conflicting, 9001)));
    // The cursor closes with the block, but the change stays pending in the transaction of
    // `other`, which must remain open until the prune has failed.
    ASSERT_TRUE(cursor->update());
  }

  auto failed = prune_oplog_core(runtime(), 10000);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StorageError::Kind::WriteConflict);
  // The first batch stays removed; the second is whole again.
  EXPECT_EQ(*stored().begin(), kPruneEntriesPerBatch + 1);
  // 1500 entries are left: the second batch, rolled back, and the third, which was not reached.
  EXPECT_EQ(stored().size(), static_cast<std::size_t>(n - kPruneEntriesPerBatch));
  // The pre-images of the failed batch are back as well, so they share the transaction of their
  // entries.
  EXPECT_EQ(keys_of(kPreimagesTable).front(), kPruneEntriesPerBatch + 2);  // 1002 = 3 * 334
  // The count has dropped by the 1000 of the committed batch and by nothing for the failed one.
  EXPECT_EQ(entry_count(), static_cast<std::int64_t>(stored().size()));

  // Ends the conflict, so the next prune can take the remaining 1500.
  ASSERT_TRUE(other.rollback_transaction());
  auto pruned = prune_oplog_core(runtime(), 10000);
  ASSERT_TRUE(pruned) << pruned.error().display();
  EXPECT_EQ(*pruned, n - kPruneEntriesPerBatch);
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(keys_of(kPreimagesTable).empty());
  EXPECT_EQ(entry_count(), 0);
}

// The resume point against entries that appear below the last one a prune
// took: a synchronous write holds a number while later numbers commit.
class PruneResume : public OplogPruning {
 protected:
  // Appends `n` no-op entries from another thread, committed at once.
  void append_elsewhere(int n) {
    // get() waits for the thread, so the entries are committed when this returns, and it passes on
    // an exception thrown there. The calling thread may hold an attempt open meanwhile.
    std::async(std::launch::async, [&] {
      std::vector<core::Document> docs;
      for (int i = 0; i < n; ++i) docs.push_back(oplog_entry_doc("n", "", std::nullopt, core::Document()));
      auto s = session();
      auto done = append_oplog_one_off(storage(), s, std::move(docs), OplogPreImages(n));
      EXPECT_TRUE(done) << done.error().display();
    }).get();
  }

  // Begins a write attempt that appends one entry and keeps its number in
  // flight until finish_held.
  void hold_one(wt::WtSession& attempt) {
    ASSERT_TRUE(attempt.begin_transaction());
    // Kept in a member so that the attempt outlives this function. One attempt can be held at a
    // time: a second call before finish_held would replace it.
    held_ = std::make_unique<OplogAttempt>(storage());
    std::vector<core::Document> held;
    held.push_back(oplog_entry_doc("n", "", std::nullopt, core::Document()));
    // The append gives the entry its number now, while other sessions see the row only after the
    // commit. Later appends therefore get higher numbers and can become visible first.
    ASSERT_TRUE(append_oplog_doc(*held_, attempt, std::move(held), OplogPreImages(1)));
  }
  // Takes the same session as hold_one. The commit comes before the attempt is settled as
  // committed, and the attempt is dropped last.
  void finish_held(wt::WtSession& attempt) {
    ASSERT_TRUE(attempt.commit_transaction());
    held_->settle_committed(ignore_blocking());
    held_.reset();
  }
  std::unique_ptr<OplogAttempt> held_;

  // A prune from the resume point, then one from the first key: the second
  // finds nothing more, as the first selected what a fresh walk would.
  std::int64_t prune_as_a_fresh_walk_would() {
    auto pruned = prune_oplog_core(runtime(), 10000);
    EXPECT_TRUE(pruned) << pruned.error().display();
    // Saved and put back below, so that the next prune in the test starts from the point the first
    // one chose and not from what the check left.
    const std::int64_t resume = runtime().pruner.prune_resume_seq;
    // Zero sends the walk back to the first key.
    runtime().pruner.prune_resume_seq = 0;
    auto fresh = prune_oplog_core(runtime(), 10000);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(*fresh, 0) << "a walk from the first key found more";
    runtime().pruner.prune_resume_seq = resume;
    // The count is that of the first prune; -1 stands for a failure and cannot be mistaken for a
    // real count.
    return pruned ? *pruned : -1;
  }
};

TEST_F(PruneResume, AnEntryCommittedBelowTheLastOneTakenIsTakenLater) {
  runtime().pruner.max_entries = 0;
  wt::WtSession attempt = session();
  hold_one(attempt);    // number 1, not committed
  append_elsewhere(5);  // numbers 2..6
  // The held entry 1 is not visible, so 2 to 6 go. If the resume point then moved past them, 1
  // would be stepped over once it commits.
  EXPECT_EQ(prune_as_a_fresh_walk_would(), 5);
  EXPECT_LE(runtime().pruner.prune_resume_seq, 1);  // 1 may still appear
  finish_held(attempt);
  EXPECT_EQ(stored(), std::set<std::int64_t>{1});
  EXPECT_EQ(prune_as_a_fresh_walk_would(), 1);
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(entry_count(), 0);
}

TEST_F(PruneResume, RepeatedPrunesKeepTheNewestEntriesAsOneWalkWould) {
  runtime().pruner.max_entries = 10;
  std::set<std::int64_t> committed;
  // The model to compare with: the newest `keep` of the committed numbers, or all of them when
  // there are fewer.
  auto tail_of = [&](std::size_t keep) {
    std::set<std::int64_t> tail;
    for (auto it = committed.rbegin(); it != committed.rend() && tail.size() < keep; ++it) {
      tail.insert(*it);
    }
    return tail;
  };
  std::int64_t next = 1;
  // Rounds of (entries appended elsewhere, whether one more is held open
  // over the prune by this thread, ahead of them).
  for (auto [n, hold] : {std::pair{25, false}, std::pair{7, true}, std::pair{30, true},
                         std::pair{3, false}, std::pair{40, false}}) {
    wt::WtSession attempt = session();
    if (hold) hold_one(attempt);
    // Counted before the others, as hold_one has already taken its number; `next` has to follow
    // the order in which the numbers are given out.
    const std::int64_t held = hold ? next++ : 0;
    append_elsewhere(n);
    for (int i = 0; i < n; ++i) committed.insert(next++);
    prune_as_a_fresh_walk_would();
    EXPECT_EQ(stored(), tail_of(10));
    if (hold) {
      finish_held(attempt);
      // Added after the comparison, so the late entry first counts in the next round's prune.
      committed.insert(held);
    }
  }
  // The last round holds nothing, so no late entry is left above the cap.
  EXPECT_EQ(entry_count(), 10);
}

}  // namespace
}  // namespace orvandel::storage
