// The write frame against real write conflicts: a second session holds an
// uncommitted write of the row the body writes, so every attempt of the
// body fails with WT_ROLLBACK until the blocker commits. The clock and the
// sleep are injected so the back-off is observed without waiting.
#include "storage/write/frame.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "storage/common/storage.hpp"
#include "storage/common/tables.hpp"
#include "storage/oplog/append.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/oplog/visibility.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"

namespace orvandel::storage {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testing_support::OpenStorage;

// Key parts of the contended row. They differ from the database and collection names handed to
// run_write_frame, so the conflict comes from this row alone.
constexpr std::string_view kRowDb = "frame";
constexpr std::string_view kRowColl = "c";

// Writes the one row every contender writes.
Result<void> write_contended_row(wt::WtSession& session, std::int64_t value) {
  auto cursor = session.open_cursor(kNaturalSeqTable);
  if (!cursor) return std::unexpected(StorageError::from_wt(cursor.error()));
  if (auto set = cursor->set_key_ssu(kRowDb, kRowColl, "contended"); !set) {
    return std::unexpected(StorageError::from_wt(set.error()));
  }
  cursor->set_value_q(value);
  // While another transaction holds the row uncommitted, the conflict surfaces here and is passed
  // on as a StorageError for the frame to judge. After the blocker commits, the same call has to
  // overwrite the blocker's value.
  if (auto inserted = cursor->insert(); !inserted) {
    return std::unexpected(StorageError::from_wt(inserted.error()));
  }
  return {};
}

// Scripts a conflict on one thread: hold_blocker leaves a row uncommitted in a second session, and
// the injected sleep commits it after a chosen number of sleeps. The lambdas of the clock write to
// the fixture's fields, so the clock must not outlive the fixture.
class WriteFrame : public OpenStorage {
 protected:
  // A fake monotonic clock that each sleep moves on by 3 s.
  WriteFrameClock fake_clock(int release_after_sleeps) {
    return WriteFrameClock{
        [this] { return now_; },
        [this, release_after_sleeps](milliseconds delay) {
          sleeps_.push_back(delay.count());
          now_ += seconds(3);
          // The release falls between two attempts, which makes the number of failed attempts
          // exact. An argument of -1 never equals the count, so nothing is released.
          if (static_cast<int>(sleeps_.size()) == release_after_sleeps) release_blocker();
        },
        [this](std::string_view line) { notices_.emplace_back(line); },
    };
  }

  void hold_blocker() {
    // Needs a session of its own, as a conflict takes two open transactions.
    blocker_.emplace(session());
    ASSERT_TRUE(blocker_->begin_transaction());
    ASSERT_TRUE(write_contended_row(*blocker_, 1));
  }
  void release_blocker() {
    // The commit ends the conflict; the reset then drops the session.
    ASSERT_TRUE(blocker_->commit_transaction());
    blocker_.reset();
  }

  steady_clock::time_point now_{};
  std::vector<std::int64_t> sleeps_;
  std::vector<std::string> notices_;
  // Engaged only between hold_blocker and release_blocker.
  std::optional<wt::WtSession> blocker_;
};

TEST_F(WriteFrame, ConflictsAreRetriedWithBackoffAndNotices) {
  hold_blocker();
  int runs = 0;
  // Five attempts conflict, the fifth sleep releases the blocker, and the sixth attempt commits.
  auto clock = fake_clock(5);
  auto result = run_write_frame<int>(
      storage(), "db", "coll", "insert_one",
      [&](WriteAttempt& attempt) -> Result<int> {
        wt::WtSession& session = attempt.session();
        ++runs;
        // Every attempt appends an entry before it meets the conflict.
        auto entry = build_oplog_entry("n", "", std::nullopt,
                                       testing_support::encode({{"msg", core::Value("x")}}),
                                       testing_support::encode({}));
        if (!entry) return std::unexpected(entry.error());
        std::vector<OplogEntryInput> entries{*entry};
        if (auto appended = append_oplog_entry(attempt.oplog(), session, entries, OplogPreImages(1));
            !appended) {
          return std::unexpected(appended.error());
        }
        if (auto written = write_contended_row(session, 2); !written) {
          return std::unexpected(written.error());
        }
        return runs;
      },
      ignore_blocking(), clock);
  ASSERT_TRUE(result) << result.error().display();
  // The body returns its own run number, so 6 is the value of the attempt that committed.
  EXPECT_EQ(*result, 6);
  EXPECT_EQ(runs, 6);
  // The delay doubles from 5 ms and stops at 20 ms, with one sleep for each conflict.
  EXPECT_EQ(sleeps_, (std::vector<std::int64_t>{5, 10, 20, 20, 20}));
  // Conflicts at 0, 3, 6, 9 and 12 s: a notice at 6 s and at 12 s, counted
  // from the first conflict.
  EXPECT_EQ(notices_, (std::vector<std::string>{"insert_one retrying on write conflicts for 6.0s",
                                                "insert_one retrying on write conflicts for 12.0s"}));
  // Only the committed attempt's entry is stored and counted; the rolled
  // back ranges were released, so the committed entry is visible.
  EXPECT_EQ(entries().size(), 1u);
  {
    // The oplog state is shared and read under its mutex; the block limits the lock to these two
    // checks.
    std::scoped_lock guard(storage().runtime->oplog.mutex);
    EXPECT_EQ(storage().runtime->oplog.state.entry_count, 1);
    EXPECT_TRUE(storage().runtime->oplog.state.in_flight.empty());
  }
}

TEST_F(WriteFrame, AFailureOtherThanAConflictRunsTheBodyOnce) {
  int runs = 0;
  auto clock = fake_clock(-1);
  auto result = run_write_frame<int>(
      storage(), "db", "coll", "delete_by_id",
      [&](WriteAttempt& attempt) -> Result<int> {
        wt::WtSession& session = attempt.session();
        ++runs;
        // The write succeeds, as no blocker is held, so there is a row for the rollback to undo.
        if (auto w = write_contended_row(session, 3); !w) {
          return std::unexpected(w.error());
        }
        // Not a conflict, so the frame hands the error back without sleeping or running the body
        // again.
        return std::unexpected(StorageError::duplicate_id());
      },
      ignore_blocking(), clock);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(StorageErrorKind::DuplicateId));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(sleeps_.empty());
  {
    std::scoped_lock guard(storage().runtime->oplog.mutex);
    EXPECT_TRUE(storage().runtime->oplog.state.in_flight.empty());
  }
  // The failed attempt's row was rolled back.
  auto check = session();
  auto cursor = check.open_cursor(kNaturalSeqTable);
  ASSERT_TRUE(cursor);
  ASSERT_TRUE(cursor->set_key_ssu(kRowDb, kRowColl, "contended"));
  auto found = cursor->search();
  ASSERT_FALSE(found);
  // A rolled back insert leaves no row under the key; a value of 3 left behind would make the
  // search succeed.
  EXPECT_EQ(found.error().code, wt::kNotFound);
}

TEST(WriteFrameCache, AWriteTheCacheCannotHoldFailsOnceWithoutRetry) {
  testing::TempHome home;
  // The small cache lets a single transaction outgrow it: the body tries to insert 1,000,000
  // values of 200 bytes, 200 MB against 8 MB.
  auto opened = Storage::open_with_config(home.path(), "create,cache_size=8MB");
  ASSERT_TRUE(opened) << opened.error().display();
  Storage& storage = **opened;
  constexpr std::string_view kTable = "table:frame_big";
  {
    auto session = storage.conn->open_session();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->create(kTable, "key_format=q,value_format=u"));
  }
  std::vector<std::int64_t> sleeps;
  const WriteFrameClock clock{
      [] { return steady_clock::time_point{}; },
      [&](milliseconds delay) { sleeps.push_back(delay.count()); },
      [](std::string_view) {},
  };
  int runs = 0;
  auto result = run_write_frame_void(
      storage, "db", "coll", "insert",
      [&](WriteAttempt& attempt) -> Result<void> {
        wt::WtSession& session = attempt.session();
        ++runs;
        auto cursor = session.open_cursor(kTable);
        if (!cursor) return std::unexpected(StorageError::from_wt(cursor.error()));
        const std::string value(200, 'x');
        // Many times the cache: WiredTiger gives up on the transaction first.
        for (std::int64_t key = 0; key < 1000000; ++key) {
          cursor->set_key_q(key);
          cursor->set_value_u(value);
          // The loop is expected to end here. Were all the inserts to fit, the body would succeed
          // and the check on result would fail.
          if (auto done = cursor->insert(); !done) {
            return std::unexpected(StorageError::from_wt(done.error()));
          }
        }
        return {};
      },
      ignore_blocking(), clock);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(StorageErrorKind::TransactionTooLarge));
  // A second run would write the same amount and hit the same bound, so this failure must not be
  // treated as a conflict to retry.
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(sleeps.empty());
  auto session = storage.conn->open_session();
  ASSERT_TRUE(session);
  auto cursor = session->open_cursor(kTable);
  ASSERT_TRUE(cursor);
  // The first next() finds no row, so the inserts made before the failure were rolled back.
  // value() throws on a cursor error, which keeps an error from passing as an empty table.
  EXPECT_FALSE(cursor->next().value());
}

TEST(WriteConflictBackoffTest, DelaysDoubleUpTo20Milliseconds) {
  steady_clock::time_point now{};
  std::vector<std::int64_t> sleeps;
  std::vector<std::string> notices;
  WriteFrameClock clock{[&] { return now; },
                        [&](milliseconds d) { sleeps.push_back(d.count()); },
                        [&](std::string_view line) { notices.emplace_back(line); }};
  // Tests the back-off by itself, without a frame or storage. The fake sleep does not advance now,
  // so time passes only where the test adds to it.
  WriteConflictBackoff backoff("update_matching_core", clock);
  now += seconds(100);  // time before the first conflict does not count
  // Starts the count at 100 s and sleeps 5 ms.
  backoff.after_conflict();
  now += milliseconds(4999);
  // 4.999 s after the first conflict is still too early for a notice; only the delay grows, to 10
  // ms.
  backoff.after_conflict();
  now += milliseconds(1);
  // Exactly 5.000 s is enough: the bound is inclusive, and the notice gives the time since the
  // first conflict, not 105 s.
  backoff.after_conflict();
  EXPECT_EQ(sleeps, (std::vector<std::int64_t>{5, 10, 20}));
  EXPECT_EQ(notices,
            (std::vector<std::string>{"update_matching_core retrying on write conflicts for 5.0s"}));
}

}  // namespace
}  // namespace orvandel::storage
