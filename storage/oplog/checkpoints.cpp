#include "storage/oplog/checkpoints.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "storage/common/admitted_commit.hpp"
#include "storage/common/diagnostics.hpp"
#include "storage/common/env.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/thread_name.hpp"
#include "storage/oplog/stable_row.hpp"
#include "storage/oplog/visibility.hpp"
#include "wt/log_files.hpp"

namespace orvandel::storage {
namespace {

std::int64_t next_seq(SharedOplogState& shared) {
  std::scoped_lock guard(shared.mutex);
  return shared.state.next_seq;
}

std::int64_t visible_seq(SharedRuntime& runtime) {
  std::scoped_lock guard(runtime.oplog.mutex);
  return visible_seq_locked(runtime.oplog.state, runtime.modes.async_oplog);
}

// The last sequence number handed out. With the asynchronous oplog it is
// read with the commit gate closed: every transaction stamped before has
// numbered its entries (at or below it), every later one stamps above it.
std::int64_t last_handed_out(SharedRuntime& runtime) {
  if (!runtime.modes.async_oplog) return next_seq(runtime.oplog) - 1;
  return runtime.commit_gate.closed([&] { return next_seq(runtime.oplog) - 1; });
}

// Waits until every entry numbered up to `seq` is visible: the
// transactions that wrote them have all ended.
Result<void> wait_visible(SharedRuntime& runtime, std::int64_t seq) {
  SharedOplogState& shared = runtime.oplog;
  const bool async_oplog = runtime.modes.async_oplog;
  const auto deadline = std::chrono::steady_clock::now() + kStablePointWait;
  std::unique_lock lock(shared.mutex);
  while (visible_seq_locked(shared.state, async_oplog) < seq) {
    if (shared.changed.wait_until(lock, deadline) == std::cv_status::timeout &&
        visible_seq_locked(shared.state, async_oplog) < seq) {
      return std::unexpected(StorageError::internal(
          "stable checkpoint: oplog entries up to " + std::to_string(seq) +
          " still in flight after " + std::to_string(kStablePointWait.count()) + "s"));
    }
  }
  return {};
}

Result<void> set_timestamp(const wt::WtConnection& conn,
                           wt::WtResult<void> (wt::WtConnection::*set)(std::uint64_t) const,
                           std::int64_t seq) {
  if (seq <= 0) return {};  // nothing has been stamped yet
  ORV_TRY((conn.*set)(static_cast<std::uint64_t>(seq)));
  return {};
}

// S, with every write at or below it committed and WiredTiger's stable
// timestamp at S.
Result<std::int64_t> settle_stable_point(SharedRuntime& runtime) {
  const std::int64_t stable = last_handed_out(runtime);
  ORV_TRY(wait_visible(runtime, stable));
  ORV_TRY(set_timestamp(*runtime.conn, &wt::WtConnection::set_stable_timestamp, stable));
  return stable;
}

}  // namespace

CommitStamp commit_stamp(const OplogAttempt& attempt, MayBlockHook& may_block) {
  CommitStamp stamp;
  Storage& storage = attempt.storage();
  if (!storage.data_nonlogged_effective) return stamp;
  if (!attempt.async()) {
    if (std::optional<std::int64_t> first = attempt.first_reserved_seq()) {
      stamp.timestamp = static_cast<std::uint64_t>(*first);
    }
    return stamp;
  }
  if (!attempt.has_pending_entries()) return stamp;
  // The entries are numbered after the commit, at or above the number read
  // here.
  stamp.pass = storage.commit_gate.enter(may_block);
  stamp.timestamp = static_cast<std::uint64_t>(next_seq(storage.runtime->oplog));
  return stamp;
}

Result<void> advance_timestamps(SharedRuntime& runtime) {
  std::scoped_lock ddl(runtime.ddl_mutex);
  // With the asynchronous oplog a writer may hold a stamp below the
  // visible sequence until it has numbered its entries.
  const std::int64_t visible =
      runtime.modes.async_oplog
          ? runtime.commit_gate.closed([&] { return visible_seq(runtime); })
          : visible_seq(runtime);
  ORV_TRY(set_timestamp(*runtime.conn, &wt::WtConnection::set_stable_timestamp, visible));
  return set_timestamp(*runtime.conn, &wt::WtConnection::set_oldest_timestamp, visible);
}

Result<void> stable_checkpoint(SharedRuntime& runtime) {
  std::scoped_lock ddl(runtime.ddl_mutex);
  auto stable = ORV_TRY(settle_stable_point(runtime));
  auto session = ORV_TRY(runtime.conn->open_session());
  ORV_TRY(session.checkpoint());
  // Nothing will read below the stable point again: its history may go.
  ORV_TRY(set_timestamp(*runtime.conn, &wt::WtConnection::set_oldest_timestamp, stable));
  ORV_TRY(run_admitted_transaction(runtime.disk_space, session, WriteClass::Checkpoint, [&] {
    return write_stable_row(session, StableRow{stable, runtime.modes.stable_checkpoints});
  }));
  runtime.stable_seq.store(stable);
  return {};
}

Result<void> stable_checkpoint(Storage& storage) { return stable_checkpoint(*storage.runtime); }

std::uint64_t checkpoint_interval_seconds(const Storage& storage) {
  if (storage.checkpoint_seconds && *storage.checkpoint_seconds != 0) {
    return *storage.checkpoint_seconds;
  }
  std::optional<std::uint64_t> from_env = env_u64("ORVANDEL_CHECKPOINT_SECONDS");
  if (from_env && *from_env != 0) return *from_env;
  return kDefaultCheckpointSeconds;
}

namespace {

// Says that a checkpoint runs for as long as the object lives.
class CheckpointRunning {
 public:
  explicit CheckpointRunning(CachePressure& pressure) : pressure_(pressure) {
    pressure_.set_checkpoint_running(true);
  }
  ~CheckpointRunning() { pressure_.set_checkpoint_running(false); }
  CheckpointRunning(const CheckpointRunning&) = delete;
  CheckpointRunning& operator=(const CheckpointRunning&) = delete;

 private:
  CachePressure& pressure_;
};

Result<void> plain_checkpoint(SharedRuntime& runtime) {
  auto session = ORV_TRY(runtime.conn->open_session());
  ORV_TRY(session.checkpoint());
  return {};
}

// Follows the newest log file of a home with a stat or two a look: the log
// moves to files in the order of their numbers, and never removes the one
// it writes. The open created the first file when the log is on, so a home
// with none at the start has none while the handle is open.
class LogProgress {
 public:
  explicit LogProgress(std::string home)
      : home_(std::move(home)), newest_(wt::newest_log_file(home_)) {}

  // The newest log file now; none in a home without a log.
  std::optional<std::uint32_t> newest() {
    if (!newest_) return std::nullopt;
    while (wt::log_file_exists(home_, *newest_ + 1)) ++*newest_;
    return newest_;
  }

 private:
  std::string home_;
  std::optional<std::uint32_t> newest_;
};

}  // namespace

Result<void> take_checkpoint(SharedRuntime& runtime) {
  CheckpointRunning running(runtime.cache_pressure);
  if (runtime.modes.stable_checkpoints) return stable_checkpoint(runtime);
  return plain_checkpoint(runtime);
}

void checkpoint_loop(CheckpointThread context) noexcept {
  try {
    std::chrono::milliseconds elapsed{0};
    const auto interval = std::chrono::seconds(context.interval_seconds);
    SharedRuntime& runtime = *context.runtime;
    const bool stable = runtime.modes.stable_checkpoints;
    LogProgress log(context.home);
    // The open's checkpoint (or its recovery's) began at most here.
    std::optional<std::uint32_t> began_in = log.newest();
    // After a panic no checkpoint can succeed: the thread ends.
    while (!runtime.conn->panicked()) {
      if (runtime.checkpoint_stop.wait_for(kCheckpointTick)) break;
      elapsed += kCheckpointTick;
      const bool kicked = runtime.checkpoint_kick.exchange(false);
      const std::optional<std::uint32_t> newest = log.newest();
      const bool log_moved_on =
          began_in && newest && *newest >= *began_in + kLogFilesPerCheckpoint;
      const bool due = elapsed >= interval || kicked || log_moved_on;
      if (!due) {
        if (!stable) continue;
        if (auto done = advance_timestamps(runtime); !done) {
          report_diagnostic("stable timestamp not advanced: " + done.error().debug());
        }
        continue;
      }
      // Read before the checkpoint: it begins in this file or a later one.
      began_in = newest;
      if (auto done = take_checkpoint(runtime); !done) {
        report_diagnostic(std::string(stable ? "stable checkpoint failed: "
                                             : "checkpoint failed: ") +
                          done.error().debug());
      }
      elapsed = std::chrono::milliseconds{0};
    }
  } catch (const std::exception& error) {
    // No exception may leave a thread body.
    report_diagnostic(std::string("checkpoint thread stopped: ") + error.what());
  } catch (...) {
    report_diagnostic("checkpoint thread stopped");
  }
}

void start_checkpoint_thread(Storage& storage) {
  CheckpointThread context{storage.runtime, checkpoint_interval_seconds(storage), storage.home};
  const std::string_view name = storage.runtime->modes.stable_checkpoints
                                    ? kStableCheckpointThreadName
                                    : kCheckpointThreadName;
  try {
    auto thread = BackgroundThread::start([context = std::move(context), name]() mutable {
      set_current_thread_name(name);
      checkpoint_loop(std::move(context));
    });
    std::scoped_lock guard(storage.checkpoint_thread_mutex);
    storage.checkpoint_thread = std::move(thread);  // one already there is detached
  } catch (const std::system_error& error) {
    report_diagnostic(std::string(storage.runtime->modes.stable_checkpoints
                                      ? "could not spawn stable-checkpoint thread: "
                                      : "could not spawn checkpoint thread: ") +
                      start_error_text(error));
  }
}

void stop_checkpoint_thread(Storage& storage) noexcept {
  storage.runtime->checkpoint_stop.stop();
  std::optional<BackgroundThread> thread;
  {
    std::scoped_lock guard(storage.checkpoint_thread_mutex);
    thread.swap(storage.checkpoint_thread);
  }
  if (thread) thread->finish_or_abandon(*storage.conn);
}

}  // namespace orvandel::storage
