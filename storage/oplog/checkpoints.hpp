// Checkpoints while a handle is open, in every mode but in memory.
//
// WiredTiger removes a log file only once a checkpoint no longer needs it,
// and recovery after a crash reads the log from the last checkpoint on. A
// handle that took checkpoints only at its close would keep every log file
// written while it was open: a server's handle, open for days, would fill
// the disk with log and leave a crash minutes of replay. So one thread of
// the handle takes a checkpoint every interval (ORVANDEL_CHECKPOINT_SECONDS,
// 60 by default) and, sooner, once the log has moved kLogFilesPerCheckpoint
// files past the file in which the last checkpoint began: a write burst then
// keeps at most those files, the one being written and what is written
// while the checkpoint runs, whatever its pace.
//
// Why the handle's own thread and not WiredTiger's checkpoint server: the
// server would be set in the open's text, which WiredTiger keeps in
// WiredTiger.basecfg beneath every later open of the home (a non-logged
// one too, where a checkpoint must be a stable one, below); it takes no
// DDL mutex, writes no stable row, and the handle could not tell its calls
// that a checkpoint runs. The thread says so through the cache pressure
// (cache_pressure.hpp): while it checkpoints, every call gives its caller's
// lock up before it enters WiredTiger, since a checkpoint holds
// WiredTiger's schema lock (which a table's create, drop or rename waits
// for, the whole checkpoint for a drop) and first evicts the cache's dirty
// pages.
//
// With logged data tables a checkpoint is WiredTiger's plain one: the log
// holds every commit, and a checkpoint only lets recovery start later.
//
// With non-logged data tables, a document change survives a crash only
// through a checkpoint, while the oplog keeps every change, and every
// checkpoint is a stable checkpoint: a checkpoint that holds the effects of
// exactly the oplog entries numbered up to its stable sequence S (the
// stable point), plus the "stable" row of table:orvandel_oplog_meta naming
// S, so that recovery replays from S + 1.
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
// Stable checkpoints are taken by open (after its checks and the replay),
// by close, and by the thread; all of this runs only while
// data_nonlogged_effective holds (never in memory).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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
// The thread's name with logged data tables.
inline constexpr std::string_view kCheckpointThreadName = "orvandel-checkpoint";
inline constexpr std::uint64_t kDefaultCheckpointSeconds = 60;
// How many log files the log may move on before the next checkpoint is
// brought forward. Two files (256 MB by default) cost a writer little: a
// checkpoint writes the dirty pages the cache would write anyway, and a
// steady 80 MB/s of log takes one every three seconds or so. Fewer would
// checkpoint a busy handle almost without pause; more would keep that much
// more log on disk and in a recovery.
inline constexpr std::uint32_t kLogFilesPerCheckpoint = 2;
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

// The checkpoint of the handle's mode: a stable one with non-logged data
// tables, WiredTiger's plain one otherwise. While it runs the cache
// pressure tells every call (the file comment says why).
Result<void> take_checkpoint(SharedRuntime& runtime);

// What the thread works with: the runtime it shares with the handle, and
// the folder of the log it watches (none when the log is off).
struct CheckpointThread {
  std::shared_ptr<SharedRuntime> runtime;
  std::uint64_t interval_seconds = kDefaultCheckpointSeconds;
  std::optional<std::string> log_folder;
};

// The thread's body: every 250 ms, or at once when the close wakes it, it
// looks at the runtime's stop flag; once the interval has passed (in whole
// seconds, since its last attempt), at a kick, or once the log has moved
// kLogFilesPerCheckpoint files past the file in which the last successful
// checkpoint began, it takes a checkpoint, and otherwise (stable
// checkpoints) it advances the timestamps. A failure is reported, one line
// an attempt, and never fatal: the base of the log's measure stays, and the
// volume trigger asks again at most once a second. The thread ends at the
// stop flag or once WiredTiger has panicked.
//
// The log on disk stays within the bound this gives, whatever the pace of
// writing: with V = kLogFilesPerCheckpoint log files and the log written at
// r bytes a second, at most V + 1 files (the volume and the file being
// written) plus r x (one look, 250 ms + one checkpoint + the time WiredTiger's
// log server takes to remove the files a checkpoint freed), plus the files
// WiredTiger preallocates; a configuration that keeps log files
// (log=(archive=false), debug_mode=(checkpoint_retention)) keeps them.
void checkpoint_loop(CheckpointThread context) noexcept;

// Starts the thread into the handle's slot, named for the mode; a failed
// spawn is reported and the handle goes on without it.
void start_checkpoint_thread(Storage& storage);

// Stops the thread and waits for it, a checkpoint it is taking included
// (unless WiredTiger has panicked). No-op without a thread.
void stop_checkpoint_thread(Storage& storage) noexcept;

}  // namespace orvandel::storage
