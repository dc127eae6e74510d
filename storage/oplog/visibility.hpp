// Oplog visibility: up to which sequence number the oplog is complete, the
// waits built on it, and the per-thread block through which a write attempt
// defers the release of the sequence ranges it reserved.
//
// A sequence number is handed out before its entry can be read, and
// concurrent writers commit in any order, so readers cut at the visible
// sequence: the highest S such that no entry numbered <= S can still appear.
//  - asynchronous oplog: S = drained_watermark (advanced by the drainers);
//  - synchronous, something in flight: S = (smallest in_flight key) - 1;
//  - synchronous, nothing in flight: S = next_seq - 1.
// Every reserved synchronous range enters in_flight once and leaves it once,
// whatever becomes of its write.
//
// Stored-entry accounting: a range reserved inside a write attempt counts
// its entries into `entry_count` only when it is released after a commit;
// the entries of an attempt that rolled back (or will be retried) were never
// stored, so pruning must not count them.
//
// Locking: everything here takes the OplogState mutex only for short
// sections without input or output; waiters sleep on the condition variable
// beside it. None of these operations fails; the Result wrappers of the
// handle operations exist for the uniform calling convention.
//
// The handle operations described here are declared in api.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "storage/common/errors.hpp"
#include "storage/oplog/pending_entries.hpp"
#include "storage/oplog/state.hpp"

namespace orvandel::storage {

class Storage;

// A range reserved on this thread inside a write attempt, not yet released.
struct PendingSeqRange {
  std::int64_t first_seq = 0;
  std::int64_t entry_count = 0;  // added to OplogState::entry_count on a committed release
  bool operator==(const PendingSeqRange&) const = default;
};

// The per-thread block of the write path. One per OS thread, touched only by
// its own thread.
struct OplogThreadState {
  // Set by the write frame for the length of a synchronous attempt: appends
  // park their ranges in pending_ranges instead of releasing them.
  bool defer_seq_release = false;
  // Set by the write frame for the length of an asynchronous attempt:
  // appends leave their entries in pending_entries for the frame to hand
  // off after the commit.
  bool defer_async_send = false;
  // Set by an append inside a synchronous attempt that reached the prune
  // interval: a prune must not run while the attempt's transaction is open
  // (its cursors would wait for cache the transaction pins), so the frame
  // runs it once the attempt has ended.
  bool prune_due = false;
  std::vector<PendingSeqRange> pending_ranges;
  PendingOplogEntries pending_entries;
};

// The calling thread's block.
OplogThreadState& thread_oplog_state();

// The visible sequence from the counters; the caller holds the mutex.
std::int64_t visible_seq_locked(const OplogState& state, bool async_mode);

// The visible sequence, under the OplogState mutex.
std::int64_t visible_oplog_seq(Storage& storage);

// Removes each range's first_seq from in_flight (a missing key is passed
// over); when `committed`, adds each range's entry_count to entry_count.
// Then wakes every waiter. An empty list does nothing at all.
void release_inflight_seqs(Storage& storage, const std::vector<PendingSeqRange>& ranges,
                           bool committed);

// Ends the calling thread's deferral: clears defer_seq_release, takes
// pending_ranges and releases them (counting them when `committed`). The
// write frame calls it on every path that ends an attempt.
void flush_pending_seqs(Storage& storage, bool committed);

// How a slice of an oplog wait sleeps: for at most `slice`, with `lock` (on
// the OplogState mutex) released meanwhile and held again on return, as
// condition_variable::wait_for does. The handle's wait sleeps on the
// condition variable; a test can make a wake-up land where threads rarely
// put one, as a slice times out.
using OplogSliceSleep =
    std::function<void(std::unique_lock<std::mutex>& lock, std::chrono::microseconds slice)>;

// The wait of wait_for_oplog: the visible sequence at once when it is above
// `after_seq`; otherwise after sleeping slice by slice (at most 100 ms each)
// until a wake-up came (wake_count moved) or the sequence passed
// `after_seq`, `timeout_ms` has passed or `panicked` answers true. Any
// wake-up ends it, even one that came while no slice was asleep; a slice
// that ends without one (a spurious wake-up) does not.
std::int64_t wait_for_oplog_wake(SharedOplogState& shared, bool async_mode,
                                 std::int64_t after_seq, std::uint64_t timeout_ms,
                                 const std::function<bool()>& panicked,
                                 const OplogSliceSleep& sleep_slice);

// Blocks until every number handed out so far is visible, or WiredTiger has
// panicked, re-testing at least every 100 ms.
void wait_oplog_drained(Storage& storage);

}  // namespace orvandel::storage
