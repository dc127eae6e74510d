#include "storage/oplog/checkpoints.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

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

std::int64_t visible_seq(const StablePointContext& context) {
  std::scoped_lock guard(context.oplog_state->mutex);
  return visible_seq_locked(context.oplog_state->state, context.async_oplog);
}

// The last sequence number handed out. With the asynchronous oplog it is
// read with the commit gate closed: every transaction stamped before has
// numbered its entries (at or below it), every later one stamps above it.
std::int64_t last_handed_out(const StablePointContext& context) {
  if (!context.async_oplog) return next_seq(*context.oplog_state) - 1;
  return context.locks->commit_gate.closed([&] { return next_seq(*context.oplog_state) - 1; });
}

// Waits until every entry numbered up to `seq` is visible: the
// transactions that wrote them have all ended.
Result<void> wait_visible(const StablePointContext& context, std::int64_t seq) {
  SharedOplogState& shared = *context.oplog_state;
  const auto deadline = std::chrono::steady_clock::now() + kStablePointWait;
  std::unique_lock lock(shared.mutex);
  while (visible_seq_locked(shared.state, context.async_oplog) < seq) {
    if (shared.changed.wait_until(lock, deadline) == std::cv_status::timeout &&
        visible_seq_locked(shared.state, context.async_oplog) < seq) {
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
Result<std::int64_t> settle_stable_point(const StablePointContext& context) {
  const std::int64_t stable = last_handed_out(context);
  ORV_TRY(wait_visible(context, stable));
  ORV_TRY(set_timestamp(*context.conn, &wt::WtConnection::set_stable_timestamp, stable));
  return stable;
}

// The smallest sequence number this thread's attempt has reserved, if any
// (synchronous oplog).
std::optional<std::int64_t> first_reserved_seq() {
  std::optional<std::int64_t> first;
  for (const PendingSeqRange& range : thread_oplog_state().pending_ranges) {
    first = std::min(first.value_or(range.first_seq), range.first_seq);
  }
  return first;
}

}  // namespace

CommitStamp commit_stamp(Storage& storage, MayBlockHook& may_block) {
  CommitStamp stamp;
  if (!storage.data_nonlogged_effective) return stamp;
  if (storage.drainers == nullptr) {
    if (std::optional<std::int64_t> first = first_reserved_seq()) {
      stamp.timestamp = static_cast<std::uint64_t>(*first);
    }
    return stamp;
  }
  if (thread_oplog_state().pending_entries.empty()) return stamp;
  // The entries are numbered after the commit, at or above the number read
  // here.
  stamp.pass = storage.commit_gate.enter(may_block);
  stamp.timestamp = static_cast<std::uint64_t>(next_seq(*storage.oplog_state));
  return stamp;
}

wt::WtResult<void> commit_stamped(wt::WtSession& session, const CommitStamp& stamp) {
  if (!stamp.timestamp) return session.commit_transaction();
  return session.commit_transaction_at(*stamp.timestamp);
}

StablePointContext stable_point_context(const Storage& storage) {
  return StablePointContext{storage.conn,
                            storage.oplog_state,
                            storage.stable_seq_cell,
                            storage.stable_point_locks,
                            storage.drainers != nullptr,
                            storage.data_nonlogged_effective};
}

Result<void> advance_timestamps(const StablePointContext& context) {
  std::scoped_lock ddl(context.locks->ddl_mutex);
  // With the asynchronous oplog a writer may hold a stamp below the
  // visible sequence until it has numbered its entries.
  const std::int64_t visible =
      context.async_oplog
          ? context.locks->commit_gate.closed([&] { return visible_seq(context); })
          : visible_seq(context);
  ORV_TRY(set_timestamp(*context.conn, &wt::WtConnection::set_stable_timestamp, visible));
  return set_timestamp(*context.conn, &wt::WtConnection::set_oldest_timestamp, visible);
}

Result<void> stable_checkpoint(const StablePointContext& context) {
  std::scoped_lock ddl(context.locks->ddl_mutex);
  auto stable = ORV_TRY(settle_stable_point(context));
  auto session = ORV_TRY(context.conn->open_session());
  ORV_TRY(session.checkpoint());
  // Nothing will read below the stable point again: its history may go.
  ORV_TRY(set_timestamp(*context.conn, &wt::WtConnection::set_oldest_timestamp, stable));
  ORV_TRY(write_stable_row(session, StableRow{stable, context.data_nonlogged}));
  context.stable_seq_cell->store(stable);
  return {};
}

Result<void> stable_checkpoint(Storage& storage) {
  return stable_checkpoint(stable_point_context(storage));
}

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
    const StablePointContext& stable_point = context.stable_point;
    // After a panic no checkpoint can succeed: the thread ends.
    while (!context.stop_flag->load() && !stable_point.conn->panicked()) {
      std::this_thread::sleep_for(kCheckpointTick);
      elapsed += kCheckpointTick;
      const bool kicked = context.kick_flag->exchange(false);
      if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) < interval && !kicked) {
        if (auto done = advance_timestamps(stable_point); !done) {
          report_diagnostic("stable timestamp not advanced: " + done.error().debug());
        }
        continue;
      }
      if (auto done = stable_checkpoint(stable_point); !done) {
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
  StableCheckpointThread context{stable_point_context(storage), storage.checkpoint_stop_flag,
                                 storage.checkpoint_kick_flag, checkpoint_interval_seconds(storage)};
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
