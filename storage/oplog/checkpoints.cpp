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

}  // namespace

Result<void> take_checkpoint(SharedRuntime& runtime) {
  CheckpointRunning running(runtime.cache_pressure);
  if (runtime.modes.stable_checkpoints) return stable_checkpoint(runtime);
  return plain_checkpoint(runtime);
}

namespace {

// When the thread's next checkpoint is due. The timed trigger counts the
// thread's ticks since its last attempt, in whole seconds, as a number of
// seconds of any size (no conversion that could overflow). The volume
// trigger measures the log from the file in which the last successful
// checkpoint began; while checkpoints fail it asks again at most once a
// second, the timed one keeping its interval.
class CheckpointSchedule {
 public:
  CheckpointSchedule(std::uint64_t interval_seconds, std::optional<std::string> log_folder)
      : interval_seconds_(interval_seconds) {
    if (log_folder) {
      log_.emplace(std::move(*log_folder));
      // The open's checkpoint (or its recovery's) began at most here.
      began_in_ = log_->newest();
    }
  }

  void tick() {
    elapsed_ += kCheckpointTick;
    since_failure_ += kCheckpointTick;
  }

  // Whether a checkpoint is due now, and the newest log file, read before
  // it: the checkpoint begins in that file or a later one.
  bool due(bool kicked) {
    newest_ = log_ ? log_->newest() : std::nullopt;
    const bool timed = static_cast<std::uint64_t>(
                           std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count()) >=
                       interval_seconds_;
    const bool log_moved_on = began_in_ && newest_ &&
                              *newest_ >= *began_in_ + kLogFilesPerCheckpoint &&
                              (!failing_ || since_failure_ >= kRetryAfterFailure);
    return timed || kicked || log_moved_on;
  }

  void attempted(bool succeeded) {
    elapsed_ = std::chrono::milliseconds{0};
    failing_ = !succeeded;
    since_failure_ = std::chrono::milliseconds{0};
    if (succeeded && newest_) began_in_ = newest_;
  }

 private:
  static constexpr std::chrono::milliseconds kRetryAfterFailure{1000};

  const std::uint64_t interval_seconds_;
  std::optional<wt::LogFollower> log_;
  std::optional<std::uint32_t> began_in_;
  std::optional<std::uint32_t> newest_;
  std::chrono::milliseconds elapsed_{0};
  std::chrono::milliseconds since_failure_{0};
  bool failing_ = false;
};

}  // namespace

void checkpoint_loop(CheckpointThread context) noexcept {
  try {
    SharedRuntime& runtime = *context.runtime;
    const bool stable = runtime.modes.stable_checkpoints;
    CheckpointSchedule schedule(context.interval_seconds, std::move(context.log_folder));
    // After a panic no checkpoint can succeed: the thread ends.
    while (!runtime.conn->panicked()) {
      if (runtime.checkpoint_stop.wait_for(kCheckpointTick)) break;
      schedule.tick();
      if (!schedule.due(runtime.checkpoint_kick.exchange(false))) {
        if (!stable) continue;
        if (auto done = advance_timestamps(runtime); !done) {
          report_diagnostic("stable timestamp not advanced: " + done.error().debug());
        }
        continue;
      }
      auto done = take_checkpoint(runtime);
      if (!done) {
        report_diagnostic(std::string(stable ? "stable checkpoint failed: "
                                             : "checkpoint failed: ") +
                          done.error().debug());
      }
      schedule.attempted(done.has_value());
    }
  } catch (const std::exception& error) {
    // No exception may leave a thread body.
    report_diagnostic(std::string("checkpoint thread stopped: ") + error.what());
  } catch (...) {
    report_diagnostic("checkpoint thread stopped");
  }
}

void start_checkpoint_thread(Storage& storage) {
  CheckpointThread context{storage.runtime, checkpoint_interval_seconds(storage),
                           storage.log_folder};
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
