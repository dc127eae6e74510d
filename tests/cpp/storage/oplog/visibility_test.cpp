// The visible sequence behind ranges still in flight, the tail, and the
// waits built on them.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "storage/common/api.hpp"
#include "storage/oplog/append.hpp"
#include "storage/oplog/visibility.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"

namespace orvandel::storage {
namespace {

class Visibility : public testing_support::OpenStorage {
 protected:
  // A write attempt that appended `n` heartbeat-shaped entries in an open
  // transaction, its range still reserved.
  struct OpenAttempt {
    // The attempt is declared after the session and so is destroyed before it.
    wt::WtSession session;
    std::unique_ptr<OplogAttempt> oplog;
  };
  // Returns with the transaction open and the range unsettled. The caller has to end the
  // transaction on `session` and then settle `oplog`; until the settling, the range holds readers
  // back. On a fresh oplog the numbers are 1 to n.
  OpenAttempt open_attempt(int n) {
    OpenAttempt attempt{session(), std::make_unique<OplogAttempt>(storage())};
    EXPECT_TRUE(attempt.session.begin_transaction());
    std::vector<core::Document> docs(n, core::Document{{"op", "n"}, {"ns", ""}, {"o", core::Document{}}});
    EXPECT_TRUE(append_oplog_doc(*attempt.oplog, attempt.session, std::move(docs),
                                 OplogPreImages(n)));
    return attempt;
  }

  // A heartbeat appended on another thread (never deferred), committed.
  std::int64_t heartbeat_elsewhere() {
    // The `get` waits for the other thread, so the heartbeat has been emitted by the time its
    // number is returned.
    return std::async(std::launch::async, [&] { return *emit_noop_heartbeat(storage()); }).get();
  }

  std::vector<std::int64_t> visible_seqs() {
    std::vector<std::int64_t> seqs;
    for (const auto& [seq, doc] : entries()) seqs.push_back(seq);
    return seqs;
  }
};

TEST_F(Visibility, FreshOplogShowsNothing) {
  EXPECT_EQ(visible_oplog_seq(storage()), 0);
  EXPECT_EQ(*oplog_tail_seq(storage()), 0);
}

// The visible sequence is one below the lowest number in flight: 1 - 1 = 0. The tail already
// reports 4, since it does not wait for the open range, but entry 4 stays hidden because 1 to 3
// may still appear before it.
TEST_F(Visibility, OpenTransactionHoldsReadersBehindItsRange) {
  OpenAttempt attempt = open_attempt(3);  // numbers 1 to 3
  EXPECT_EQ(heartbeat_elsewhere(), 4);      // committed, but after the open range
  EXPECT_EQ(*oplog_tail_seq(storage()), 4);
  EXPECT_EQ(visible_oplog_seq(storage()), 0);
  EXPECT_TRUE(visible_seqs().empty());
  auto nothing = read_oplog(storage(), 1, 10);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());

  ASSERT_TRUE(attempt.session.commit_transaction());
  // Settling comes after the commit, as it lets readers move past the range. With nothing left in
  // flight the visible sequence jumps from 0 to 4, taking in the heartbeat too.
  attempt.oplog->settle_committed(ignore_blocking());
  EXPECT_EQ(visible_oplog_seq(storage()), 4);
  EXPECT_EQ(visible_seqs(), (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST_F(Visibility, RolledBackRangeBecomesAGapOnceReleased) {
  OpenAttempt attempt = open_attempt(3);
  ASSERT_TRUE(attempt.session.rollback_transaction());
  // The rollback alone does not move readers; the range counts as in flight until the attempt is
  // settled.
  EXPECT_EQ(visible_oplog_seq(storage()), 0);
  attempt.oplog->settle_rolled_back();
  // The numbers 1 to 3 are passed over without any entry and are not given out again, so the next
  // heartbeat is number 4.
  EXPECT_EQ(visible_oplog_seq(storage()), 3);
  EXPECT_EQ(heartbeat_elsewhere(), 4);
  EXPECT_EQ(visible_seqs(), (std::vector<std::int64_t>{4}));
}

TEST_F(Visibility, ReleasingAnEarlierRangeMovesUpToTheNextOneInFlight) {
  SharedOplogState& shared = storage().runtime->oplog;
  {
    // The inner block ends the lock before the calls below run. The state is set by hand: numbers
    // up to 9 are handed out, with open ranges starting at 5 and 8.
    std::scoped_lock guard(shared.mutex);
    shared.state.next_seq = 10;
    shared.state.in_flight = {5, 8};
  }
  EXPECT_EQ(visible_oplog_seq(storage()), 4);
  // A range is given as its first number and its length. Releasing 5 to 7 leaves 8 as the lowest
  // start in flight, so the visible sequence goes from 4 to 7.
  release_inflight_seqs(storage(), {{5, 3}}, true);
  EXPECT_EQ(visible_oplog_seq(storage()), 7);
  // With 8 released nothing is in flight and the answer is next_seq - 1 = 9. The range at 42 was
  // never reserved, and releasing it has no effect.
  release_inflight_seqs(storage(), {{8, 2}, {42, 1}}, false);
  EXPECT_EQ(visible_oplog_seq(storage()), 9);
  std::scoped_lock guard(shared.mutex);
  // The last argument decides whether the lengths are added to the count: the first release adds
  // 3, and the second, passed false, adds nothing.
  EXPECT_EQ(shared.state.entry_count, 3);
}

// The wait ends once something beyond the given sequence is visible. Entry 1 lies beyond 0, so the
// 60000 ms are not used. Beyond 1 there is nothing, and running out of time is answered with the
// current sequence, not with an error.
TEST_F(Visibility, WaitReturnsAtOnceWhenSomethingIsAlreadyVisible) {
  ASSERT_TRUE(emit_noop_heartbeat(storage()));
  EXPECT_EQ(*wait_for_oplog(storage(), 0, 60000), 1);
  // Nothing beyond: a zero timeout answers the current visible sequence.
  EXPECT_EQ(*wait_for_oplog(storage(), 1, 0), 1);
  EXPECT_EQ(*wait_for_oplog(storage(), 1, 20), 1);
}

TEST_F(Visibility, WaitIsWokenByACommitOnAnotherThread) {
  OpenAttempt attempt = open_attempt(1);
  std::promise<void> waiting;
  auto waiter = std::async(std::launch::async, [&] {
    waiting.set_value();
    auto start = std::chrono::steady_clock::now();
    std::int64_t seen = *wait_for_oplog(storage(), 0, 20000);
    return std::pair{seen, std::chrono::steady_clock::now() - start};
  });
  // The promise shows that the waiter's thread is running, and the short sleep gives it time to
  // enter the wait, so that the commit finds it asleep.
  waiting.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(attempt.session.commit_transaction());
  attempt.oplog->settle_committed(ignore_blocking());
  auto [seen, waited] = waiter.get();
  EXPECT_EQ(seen, 1);
  // The limit lies just under the 20 second timeout, which tells a waiter that was woken from one
  // that ran out of time.
  EXPECT_LT(waited, std::chrono::seconds(19)) << "the release must wake the waiter";
}

TEST_F(Visibility, NotifyEndsAWaitWithTheVisibleSequenceUnchanged) {
  // The open range keeps the visible sequence at 0 for the whole wait, so no progress can end it
  // and the answer has to be 0.
  OpenAttempt attempt = open_attempt(1);
  auto waiter = std::async(std::launch::async, [&] { return *wait_for_oplog(storage(), 0, 20000); });
  // Wake until the waiter has returned (a notify before it sleeps is lost).
  while (waiter.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    ASSERT_TRUE(notify_oplog_waiters(storage()));
  }
  EXPECT_EQ(waiter.get(), 0);
  attempt.oplog->settle_rolled_back();
}

TEST_F(Visibility, DrainedWaitReturnsOnceNothingIsInFlight) {
  // With nothing in flight the first call returns at once; otherwise the test would hang here.
  wait_oplog_drained(storage());
  OpenAttempt attempt = open_attempt(2);
  auto drained = std::async(std::launch::async, [&] { wait_oplog_drained(storage()); });
  // Still waiting after 50 ms shows that the open range of two numbers holds the call back. It may
  // return only after the settling below.
  EXPECT_EQ(drained.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ASSERT_TRUE(attempt.session.commit_transaction());
  attempt.oplog->settle_committed(ignore_blocking());
  drained.get();
  EXPECT_EQ(visible_oplog_seq(storage()), 2);
}

}  // namespace
}  // namespace orvandel::storage
