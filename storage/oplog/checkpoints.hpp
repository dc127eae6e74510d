// Stable checkpoints: with non-logged data tables, a document change
// survives a crash only through a WiredTiger checkpoint, while the oplog
// keeps every change. A stable checkpoint is a checkpoint that holds the
// effects of exactly the oplog entries numbered up to its stable sequence S
// (the stable point), plus the "stable" row of table:orvandel_oplog_meta
// naming S, so that recovery replays from S + 1.
//
// How the checkpoint is held to S:
//  - A write-frame transaction that appended entries commits with a
//    WiredTiger commit timestamp (commit_stamp): its smallest sequence
//    number (synchronous oplog), or, with the asynchronous oplog whose
//    entries are numbered after the commit, the next sequence number before
//    the commit, read with a pass through the commit gate that the writer
//    holds until its entries have their numbers.
//  - The checkpoint takes S = the last number handed out (with the gate
//    closed, for the asynchronous oplog), waits until every entry up to S
//    is visible (so every transaction stamped at or below S has committed),
//    sets WiredTiger's stable timestamp to S and checkpoints: a non-logged
//    table then holds no commit stamped above S. A write appends its
//    entries in one call, so they all lie on one side of S; were one to
//    append twice around S, its later entries would find their effect
//    already there (no other write of its collection came between: the
//    collection lock) and replay would leave it.
//  - Catalog changes (drops, renames, index changes, ...) commit without a
//    stamp; they hold the DDL mutex, and so does every stable checkpoint
//    from choosing S to its end, so each one lies wholly on one side.
// The checkpoint's stable timestamp is kept with it by WiredTiger, so that
// recovery knows S even when the process died between the checkpoint and
// the row.
//
// Taken by open (after its checks and the replay), by close, and by the
// background thread "orvandel-stable-checkpoint" every interval or when
// pruning sets the kick flag. All of this runs only while
// data_nonlogged_effective holds (never in memory).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "storage/common/commit_gate.hpp"
#include "storage/common/errors.hpp"
#include "storage/common/may_block.hpp"
#include "storage/common/shared_runtime.hpp"
#include "storage/oplog/attempt.hpp"
#include "storage/oplog/state.hpp"
#include "wt/connection.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

class Storage;

inline constexpr std::string_view kStableCheckpointThreadName = "orvandel-stable-checkpoint";
inline constexpr std::uint64_t kDefaultCheckpointSeconds = 60;
inline constexpr std::chrono::milliseconds kCheckpointTick{250};
// How long a stable checkpoint waits for the writes in flight below its
// stable point before it gives up (and is tried again later).
inline constexpr std::chrono::seconds kStablePointWait{30};

// How a write attempt commits: with a commit timestamp when stable
// checkpoints are on and the attempt appended oplog entries, plainly
// otherwise. The attempt keeps it until its entries have their numbers.
// Any thread, for its write attempt, just before the commit.
struct CommitStamp {
  std::optional<std::uint64_t> timestamp;
  CommitGate::Pass pass;  // asynchronous oplog only
};
CommitStamp commit_stamp(const OplogAttempt& attempt, MayBlockHook& may_block);

// Under the DDL mutex: the stable point, the stable timestamp, a checkpoint,
// the oldest timestamp, the "stable" row {S, data_nonlogged}; then (only when
// all succeeded) the runtime's stable_seq. A stable checkpoint works from
// the shared runtime alone, so that the thread may take one past the handle.
Result<void> stable_checkpoint(Storage& storage);
Result<void> stable_checkpoint(SharedRuntime& runtime);

// WiredTiger keeps every stamped version of a row newer than its oldest
// timestamp. Between checkpoints, under the DDL mutex, the stable and
// oldest timestamps follow the visible sequence, below every stamp still to
// come, so that only the history of writes in flight is kept. (The next
// stable checkpoint sets its own stable timestamp, at or above them.)
Result<void> advance_timestamps(SharedRuntime& runtime);

// The thread's interval: the handle's checkpoint_seconds when set and not
// 0, else ORVANDEL_CHECKPOINT_SECONDS when it reads as an unsigned number
// other than 0, else 60.
std::uint64_t checkpoint_interval_seconds(const Storage& storage);

// What the thread works with: the runtime it shares with the handle.
struct StableCheckpointThread {
  std::shared_ptr<SharedRuntime> runtime;
  std::uint64_t interval_seconds = kDefaultCheckpointSeconds;
};

// The thread's body: every 250 ms it looks at the runtime's stop flag; once
// the interval has passed, or at a kick, it takes a stable checkpoint, and
// otherwise it advances the timestamps. Failures are reported, never fatal;
// the thread ends at the stop flag or once WiredTiger has panicked.
void stable_checkpoint_loop(StableCheckpointThread context) noexcept;

// Starts the thread into the handle's slot; a failed spawn is reported and
// the handle goes on without it.
void start_stable_checkpoint_thread(Storage& storage);

}  // namespace orvandel::storage
