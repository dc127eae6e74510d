// Oplog pruning: removes the oldest oplog entries, with their pre-images,
// once the oplog holds more than `max_entries` entries (the count rule) or
// holds entries older than `retention_seconds` (the time rule).
//
// One prune walks the oplog tables (the sixteen shards, then the legacy
// table) merged in ascending sequence order and selects from the oldest
// entry on: the first `excess` = entry_count - max_entries entries without
// reading them, then further entries only while their `ts` seconds lie
// strictly before now - retention_seconds, at most max(excess, 10000)
// entries in all. The walk never skips an entry: it ends at the first entry
// that may not go (one without a timestamp `ts`, or not readable, ends a
// time-rule walk). With stable checkpoints on, nothing numbered above the
// last stable checkpoint's sequence is touched, since recovery replays from
// there; when that bound stops the count rule short the checkpoint thread is
// kicked so that a later prune can go further.
// With the asynchronous oplog nothing above the visible sequence is touched
// either, and the session row (async_session.hpp) moves above the entries
// selected before they are removed.
//
// Resume point: the walk starts each table's cursor by a search at
// OplogPruner::prune_resume_seq rather than at the table's first key, so
// that it does not pass over the removed rows of earlier prunes, which
// WiredTiger keeps as tombstones until they are reconciled. No entry is
// stored below the point and none can be written there: a successful prune
// moves it to just after the last entry it selected, or just after the
// visible sequence (visibility.hpp) when that is lower, as entries may still
// appear above it, out of order. So a walk from it selects what a walk from
// the first key would.
//
// Removal: the selected entries' rows, each followed by its pre-image row,
// oldest first, in transactions of at most kPruneEntriesPerBatch entries
// (a removal holds a key alone, so a batch is small whatever the entries'
// size), each committed once the disk guard admits it (row_batches.hpp). A
// refusal ends the prune with the guard's error and leaves the oplog as the
// batches before it left it (a state as true as any, below); the handle goes
// on, and the next prune due tries again. A prune the writes made due
// (below) runs after their commit, so they have succeeded all the same. A
// handle whose guard has stopped prunes nothing.
// A reader may see a partly pruned oplog, oldest entries gone first, one
// batch at a time. After each committed batch entry_count goes down by its
// entries, so that a failure leaves entry_count true to what is stored: the
// failed batch is rolled back, the batches before it stay removed, and the
// resume point stays where it was. A removal that meets a concurrent
// uncommitted write to its row fails the batch with WriteConflict (when each
// removal committed by itself, WiredTiger retried such a removal until the
// write ended, and the prune waited for it).
//
// Locking: the prune mutex of OplogPruner (the shared runtime's) is held for the whole call, so
// one prune runs at a time per handle (it also guards the resume point); the
// OplogState mutex only to read entry_count and the visible sequence, and to
// lower entry_count after each batch. A prune works on its own session; it
// never joins the transaction of a writer that triggered it.
//
// Callers: the Python method (through prune_oplog), the synchronous append
// after every kPruneEveryEntries entries, and the drainers after every
// kPruneEveryEntries drained entries. Any thread.
//
// The handle operations described here are declared in api.hpp.
#pragma once

#include <cstdint>
#include <optional>

#include "storage/common/errors.hpp"
#include "storage/common/shared_runtime.hpp"
#include "storage/oplog/state.hpp"

namespace orvandel::storage {

// A walk selects at most max(excess, kPruneSelectionFloor) entries.
inline constexpr std::int64_t kPruneSelectionFloor = 10000;

// The most entries (with their pre-images) one removal transaction takes.
inline constexpr std::int64_t kPruneEntriesPerBatch = 1000;

// Prunes with the runtime's limits at `now` (seconds since the Unix epoch;
// none reads the wall clock). The number of entries selected and removed.
// WriteConflict for WT_ROLLBACK, Wt for any other WiredTiger failure (after
// the batches committed before it); a missing oplog table reads as empty.
Result<std::int64_t> prune_oplog_core(SharedRuntime& runtime,
                                      std::optional<std::int64_t> now);

}  // namespace orvandel::storage
