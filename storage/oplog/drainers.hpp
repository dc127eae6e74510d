// The drainer threads of the asynchronous oplog.
//
// Each drainer owns one WiredTiger session and one DrainerChannel; each
// writer thread hands all its items to one drainer (writers are spread over
// the drainers in the order they first hand off), so one writer's entries
// are written in its order. A drainer takes the items handed to it in order
// and writes each into its shard table and the pre-image table in a
// transaction of its own, or, with coalescing on, up to 32 queued items (no
// further item once the batch holds 16777216 bytes or more) in one
// transaction; woken from an empty channel, it first lingers up to
// kDrainLinger for the batch to fill, so that a steady writer's entries are
// committed many at a time rather than one by one. A drainer that has just
// written a batch and finds its channel empty naps kDrainLinger (no sender
// wakes it) before it sleeps until a send wakes it: a steady writer then
// neither makes wake-up calls nor is preempted by the drainer it woke, and
// an entry still waits at most about kDrainLinger for its drainer. An item
// whose write fails waits in the drainer's carry list and is tried again at the top of every turn of its
// loop (at the latest after a short, growing pause), until it succeeds or the
// drainer ends.
//
// Drainers complete items out of sequence order. After each commit a drainer
// records the written ranges in completed_ranges and joins to
// drained_watermark every range that now follows it without a gap; the
// watermark is the visible sequence of the asynchronous mode, and a moved
// watermark wakes the oplog waiters. A range that can never be written (its
// drainer ended, or its last attempt failed) is recorded the same way as
// lost for good, so that readers and waiters are not held behind it for the
// rest of the handle's life; such entries are no longer counted as stored.
// Every 1000 written entries a drainer prunes the oplog.
//
// Shutdown (the handle's close): one shutdown marker per channel, then the
// drainers are joined in order. A drainer that sees the marker stops
// waiting, writes what is still in its channel, makes a last attempt on its
// carry list and ends.
//
// After a WiredTiger panic nothing can be written any more: a drainer that
// finds the connection panicked gives up what it holds and what is queued
// for it and ends, so that no writer waits for room in the queue and no
// reader waits for the watermark; the close does not wait for a drainer
// that has not ended by then (BackgroundThread). So too, before the disk
// fills: a drainer that finds less than the drainers' floor free gives up
// what it would write and stops the handle (disk_space.hpp), and the next
// open marks it.
//
// Lock order: a drainer takes the queue's mutex, the OplogState mutex and its
// channel's mutex one at a time, never two together; a prune it starts takes
// the prune mutex with none of them held. No exception leaves a drainer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "storage/common/background_thread.hpp"
#include "storage/common/errors.hpp"
#include "storage/common/locks.hpp"
#include "storage/common/shared_runtime.hpp"
#include "storage/oplog/async_config.hpp"
#include "storage/oplog/async_queue.hpp"
#include "storage/oplog/pending_entries.hpp"
#include "storage/oplog/state.hpp"
#include "wt/connection.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

// A coalesced batch takes no further item once it holds this many items, or
// this many bytes (its last item may carry it beyond).
inline constexpr std::size_t kMaxDrainBatchItems = 32;
inline constexpr std::uint64_t kMaxDrainBatchBytes = 16777216;
// How long a drainer woken by a first item waits for more.
inline constexpr std::chrono::microseconds kDrainLinger{500};
// A drainer prunes the oplog after this many written entries.
inline constexpr std::uint64_t kDrainedPruneEvery = 1000;

// What a drainer works with: the handle's shared runtime (its connection,
// counters, shard mask, pruner and disk guard: below half its reserve, what
// a drainer holds is given up, disk_space.hpp) and the pool's queue.
struct DrainerContext {
  std::shared_ptr<SharedRuntime> runtime;
  std::shared_ptr<AsyncOplogQueue> queue;
};

// The pool, held by the handle exactly when its oplog is asynchronous.
struct OplogDrainers {
  OplogDrainers() = default;
  OplogDrainers(const OplogDrainers&) = delete;
  OplogDrainers& operator=(const OplogDrainers&) = delete;
  // Stops drainers that are still running (see stop_oplog_drainers).
  ~OplogDrainers();

  std::vector<std::shared_ptr<DrainerChannel>> senders;  // in drainer order
  std::shared_ptr<AsyncOplogQueue> queue;
  std::shared_ptr<SharedRuntime> runtime;
  // The pending lists of the writers' attempts (oplog/attempt.hpp).
  PendingListPool pending_lists;
  // Guards handles.
  CheckedMutex handles_mutex;
  std::vector<BackgroundThread> handles;  // guarded by handles_mutex
};

// Starts config.drainers threads ("oplog-drain-<n>") over `runtime` with a
// new queue capped at config.cap_bytes. A thread that cannot be started
// stops the ones already running and fails with Internal("failed to spawn
// thread: ...").
Result<std::shared_ptr<OplogDrainers>> start_oplog_drainers(
    std::shared_ptr<SharedRuntime> runtime, const AsyncOplogConfig& config);

// The close's step: a shutdown marker to every drainer (a drainer already
// gone is passed over), then each drainer joined in order (or, after a
// panic, left behind). Every item handed off before is written, unless its
// write keeps failing or WiredTiger has panicked. Idempotent; never fails.
void stop_oplog_drainers(OplogDrainers& drainers) noexcept;

// The drainer a hand-off starting at `first_seq` goes to by its number.
std::size_t drainer_for_seq(std::int64_t first_seq, std::size_t drainer_count);
// The drainer the calling thread's hand-offs go to: the same for every
// hand-off of the thread, the threads taken in turn.
std::size_t drainer_for_writer(std::size_t drainer_count);

// After `first` arrived: the batch it starts. With coalescing, further
// queued items are taken without waiting (see the limits above); an empty
// channel ends the batch, and so does the shutdown marker, which sets
// `shutdown`.
std::vector<AsyncOplogItem> take_drain_batch(DrainerChannel& channel, AsyncOplogItem first,
                                             bool coalesce, bool& shutdown);

// A written or lost range of sequence numbers.
struct DrainedRange {
  std::int64_t first_seq = 0;
  std::int64_t count = 0;
};

struct DrainedOutcome {
  bool watermark_moved = false;
  bool prune_due = false;
};

// The bookkeeping after a drainer's commit; the caller holds the OplogState
// mutex. Each range enters completed_ranges, the watermark swallows every
// range that follows it, and `written` entries count towards the next prune
// (due, and the count restarted, at kDrainedPruneEvery).
DrainedOutcome record_drained(OplogState& state, const std::vector<DrainedRange>& ranges,
                              std::uint64_t written);

// A range that will never be written: it joins the watermark like a written
// one and leaves entry_count. The caller holds the mutex. True when the
// watermark moved.
bool record_lost_range(OplogState& state, DrainedRange range);

// Lost entries outside the lock: the range is recorded, its bytes go back
// to the queue and the waiters are woken.
void give_up_oplog_range(SharedOplogState& state, AsyncOplogQueue& queue, DrainedRange range,
                         std::uint64_t byte_size);

}  // namespace orvandel::storage
