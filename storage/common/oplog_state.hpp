// The oplog's counters (OplogState) and what pruning keeps between prunes
// (OplogPruner): members of the handle's shared runtime, and read by the
// document store (which takes record ids from the counters) as well as by
// the oplog. The row that carries the counters across a restart is
// oplog/state.hpp's.
//
// Locking: every OplogState field is read and written only under
// SharedOplogState::mutex, in short sections without input or output; the
// condition variable beside it wakes oplog waiters. Nothing else is taken
// while the mutex is held. OplogPruner's limits are atomics read without a
// lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "storage/common/locks.hpp"

namespace orvandel::storage {

struct OplogState {
  std::int64_t next_seq = 1;      // the next oplog sequence number
  std::int64_t last_ts_secs = 0;  // the last cluster time handed out
  std::int64_t last_ts_ord = 0;
  std::int64_t next_nat_seq = 1;  // the next RecordId of the document store
  std::int64_t appended_since_prune = 0;
  std::uint64_t drained_since_prune = 0;
  std::int64_t entry_count = 0;        // entries believed stored
  std::int64_t drained_watermark = 0;  // asynchronous mode: written up to here
  std::int64_t given_up = 0;           // asynchronous mode: entries that will never be written
  std::map<std::int64_t, std::int64_t> completed_ranges;  // drained, not yet joined
  std::set<std::int64_t> in_flight;  // first numbers of unreleased reserved ranges
};

// The counters behind their mutex, with the condition variable that oplog
// waiters sleep on. A member of the handle's shared runtime.
struct SharedOplogState {
  explicit SharedOplogState(OplogState initial) : state(std::move(initial)) {}

  // Wakes every waiter; the caller holds `mutex`. Every wake-up goes
  // through here, so that a waiter that was not asleep on `changed` when it
  // came (its timed wait was ending) still sees it in `wake_count`.
  void wake_waiters_locked() {
    ++wake_count;
    changed.notify_all();
  }

  // Guards `wake_count` and `state`. A plain mutex: `changed` waits on it.
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t wake_count = 0;  // wake-ups so far, under `mutex`
  OplogState state;              // under `mutex`
};

// What one prune leaves the next (its mutex and resume point), and the
// limits it works to; a member of the handle's shared runtime
// (shared_runtime.hpp), whose connection, counters and stable point the
// prune reads. `retention_seconds` and `max_entries` may be changed between
// calls (no ordering with other memory needed).
struct OplogPruner {
  std::atomic<std::int64_t> retention_seconds{3600};
  std::atomic<std::uint64_t> max_entries{100000};
  // One prune at a time; guards prune_resume_seq.
  CheckedMutex prune_mutex;
  // Where the next prune's walk starts (guarded by prune_mutex): no entry is
  // stored below it, nor can one still be written there (pruning.hpp). Each
  // open starts at 0, since its lost-entry markers may fill holes anywhere;
  // after that every oplog row is written under a number handed out above
  // the visible sequence, which the point never passes.
  std::int64_t prune_resume_seq = 0;
};

}  // namespace orvandel::storage
