#include "storage/oplog/checkpoints.hpp"

#include <algorithm>
#include <cstring>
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

void stable_checkpoint_loop(StableCheckpointThread context) noexcept {
  try {
    std::chrono::milliseconds elapsed{0};
    const auto interval = std::chrono::seconds(context.interval_seconds);
    SharedRuntime& runtime = *context.runtime;
    // After a panic no checkpoint can succeed: the thread ends.
    while (!runtime.checkpoint_stop.load() && !runtime.conn->panicked()) {
      std::this_thread::sleep_for(kCheckpointTick);
      elapsed += kCheckpointTick;
      const bool kicked = runtime.checkpoint_kick.exchange(false);
      if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) < interval && !kicked) {
        if (auto done = advance_timestamps(runtime); !done) {
          report_diagnostic("stable timestamp not advanced: " + done.error().debug());
        }
        continue;
      }
      if (auto done = stable_checkpoint(runtime); !done) {
        report_diagnostic("stable checkpoint failed: " + done.error().debug());
      }
      elapsed = std::chrono::milliseconds{0};
    }
  } catch (const std::exception& error) {
    // No exception may leave a thread body.
    report_diagnostic(std::string("stable-checkpoint thread stopped: ") + error.what());
  } catch (...) {
    report_diagnostic("stable-checkpoint thread stopped");
  }
}

void start_stable_checkpoint_thread(Storage& storage) {
  StableCheckpointThread context{storage.runtime, checkpoint_interval_seconds(storage)};
  try {
    auto thread = BackgroundThread::start([context = std::move(context)]() mutable {
      set_current_thread_name(kStableCheckpointThreadName);
      stable_checkpoint_loop(std::move(context));
    });
    std::scoped_lock guard(storage.checkpoint_thread_mutex);
    storage.checkpoint_thread = std::move(thread);  // one already there is detached
  } catch (const std::system_error& error) {
    report_diagnostic("could not spawn stable-checkpoint thread: " +
                      std::string(std::strerror(error.code().value())) + " (os error " +
                      std::to_string(error.code().value()) + ")");
  }
}

}  // namespace orvandel::storage
