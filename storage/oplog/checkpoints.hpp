// Stable checkpoints: with non-logged data tables, a document change
// survives a crash only through a WiredTiger checkpoint, while the oplog
// keeps every change. A stable checkpoint is a checkpoint plus the "stable"
// row of table:orvandel_oplog_meta naming the highest oplog sequence number
// whose writes the checkpoint holds; that number is read before the
// checkpoint starts, so every write numbered at or below it had committed.
//
// Taken by open (after its checks) and close, holding the DDL mutex, and by
// the background thread "orvandel-stable-checkpoint" every interval or when
// pruning sets the kick flag; the thread takes no DDL mutex. All of this
// runs only while data_nonlogged_effective holds (never in memory).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "storage/errors.hpp"
#include "storage/oplog/state.hpp"
#include "wt/connection.hpp"

namespace orvandel::storage {

class Storage;

inline constexpr std::string_view kStableCheckpointThreadName = "orvandel-stable-checkpoint";
inline constexpr std::uint64_t kDefaultCheckpointSeconds = 60;
inline constexpr std::chrono::milliseconds kCheckpointTick{250};

// A WiredTiger checkpoint on a new session, under the DDL mutex.
Result<void> checkpoint_locked(Storage& storage);

// The visible sequence, a checkpoint under the DDL mutex, the "stable" row
// {stable_seq, data_nonlogged}; then (only when all succeeded) the cell.
Result<void> stable_checkpoint(Storage& storage);

// The thread's interval: the handle's checkpoint_seconds when set and not
// 0, else ORVANDEL_CHECKPOINT_SECONDS when it reads as an unsigned number
// other than 0, else 60.
std::uint64_t checkpoint_interval_seconds(const Storage& storage);

// What the thread shares with the handle.
struct StableCheckpointThread {
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<std::atomic<bool>> kick_flag;
  std::shared_ptr<SharedOplogState> oplog_state;
  std::shared_ptr<wt::WtConnection> conn;
  std::shared_ptr<std::atomic<std::int64_t>> stable_seq_cell;
  std::uint64_t interval_seconds = kDefaultCheckpointSeconds;
};

// The thread's body: every 250 ms it looks at the stop flag; once the
// interval has passed, or at a kick, it checkpoints and writes the row
// (data_nonlogged true). Failures are reported, never fatal; the thread
// ends at the stop flag or once WiredTiger has panicked.
void stable_checkpoint_loop(StableCheckpointThread context) noexcept;

// Starts the thread into the handle's slot; a failed spawn is reported and
// the handle goes on without it.
void start_stable_checkpoint_thread(Storage& storage);

}  // namespace orvandel::storage
