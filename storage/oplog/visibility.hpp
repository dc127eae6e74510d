// Oplog visibility: up to which sequence number the oplog is complete, and
// the waits built on it.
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
// Stored-entry accounting: a range reserved by a write attempt
// (attempt.hpp) counts its entries into `entry_count` only when it is
// released after a commit; the entries of an attempt that rolled back (or
// will be retried) were never stored, so pruning must not count them.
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
#include "storage/oplog/attempt.hpp"
#include "storage/oplog/state.hpp"

namespace orvandel::storage {

class Storage;

// The visible sequence from the counters; the caller holds the mutex.
std::int64_t visible_seq_locked(const OplogState& state, bool async_mode);

// The visible sequence, under the OplogState mutex.
std::int64_t visible_oplog_seq(Storage& storage);

// Removes each range's first_seq from in_flight (a missing key is passed
// over); when `committed`, adds each range's entry_count to entry_count.
// Then wakes every waiter. An empty list does nothing at all.
void release_inflight_seqs(Storage& storage, const std::vector<PendingSeqRange>& ranges,
                           bool committed);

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
