#include "storage/oplog/checkpoints.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "storage/diagnostics.hpp"
#include "storage/env.hpp"
#include "storage/oplog/stable_row.hpp"
#include "storage/oplog/visibility.hpp"
#include "storage/storage.hpp"
#include "storage/thread_name.hpp"

namespace orvandel::storage {
namespace {

bool async_oplog(const Storage& storage) { return storage.drainers != nullptr; }

std::int64_t next_seq(Storage& storage) {
  std::scoped_lock guard(storage.oplog_state->mutex);
  return storage.oplog_state->state.next_seq;
}

// The last sequence number handed out. With the asynchronous oplog it is
// read with the commit gate closed: every transaction stamped before has
// numbered its entries (at or below it), every later one stamps above it.
std::int64_t last_handed_out(Storage& storage) {
  if (!async_oplog(storage)) return next_seq(storage) - 1;
  return storage.commit_gate.closed([&] { return next_seq(storage) - 1; });
}

// Waits until every entry numbered up to `seq` is visible: the
// transactions that wrote them have all ended.
Result<void> wait_visible(Storage& storage, std::int64_t seq) {
  SharedOplogState& shared = *storage.oplog_state;
  const bool async = async_oplog(storage);
  const auto deadline = std::chrono::steady_clock::now() + kStablePointWait;
  std::unique_lock lock(shared.mutex);
  while (visible_seq_locked(shared.state, async) < seq) {
    if (shared.changed.wait_until(lock, deadline) == std::cv_status::timeout &&
        visible_seq_locked(shared.state, async) < seq) {
      return std::unexpected(StorageError::internal(
          "stable checkpoint: oplog entries up to " + std::to_string(seq) +
          " still in flight after " + std::to_string(kStablePointWait.count()) + "s"));
    }
  }
  return {};
}

// S, with every write at or below it committed and WiredTiger's stable
// timestamp at S (0 is no timestamp: nothing has been stamped yet).
Result<std::int64_t> settle_stable_point(Storage& storage) {
  const std::int64_t stable = last_handed_out(storage);
  if (auto waited = wait_visible(storage, stable); !waited) {
    return std::unexpected(std::move(waited.error()));
  }
  if (stable > 0) {
    if (auto set = storage.conn->set_stable_timestamp(static_cast<std::uint64_t>(stable)); !set) {
      return std::unexpected(StorageError::from_wt(set.error()));
    }
  }
  return stable;
}

// The smallest sequence number this thread's attempt has reserved, if any
// (synchronous oplog).
std::optional<std::int64_t> first_reserved_seq() {
  const std::vector<PendingSeqRange>& ranges = thread_oplog_state().pending_ranges;
  std::optional<std::int64_t> first;
  for (const PendingSeqRange& range : ranges) {
    first = std::min(first.value_or(range.first_seq), range.first_seq);
  }
  return first;
}

}  // namespace

CommitStamp commit_stamp(Storage& storage) {
  CommitStamp stamp;
  if (!storage.data_nonlogged_effective) return stamp;
  if (!async_oplog(storage)) {
    if (std::optional<std::int64_t> first = first_reserved_seq()) {
      stamp.timestamp = static_cast<std::uint64_t>(*first);
    }
    return stamp;
  }
  if (thread_oplog_state().pending_entries.empty()) return stamp;
  // The entries are numbered after the commit, at or above the number read
  // here.
  stamp.pass = storage.commit_gate.enter();
  stamp.timestamp = static_cast<std::uint64_t>(next_seq(storage));
  return stamp;
}

wt::WtResult<void> commit_stamped(wt::WtSession& session, const CommitStamp& stamp) {
  if (!stamp.timestamp) return session.commit_transaction();
  return session.commit_transaction_at(*stamp.timestamp);
}

Result<void> advance_timestamps(Storage& storage) {
  std::scoped_lock ddl(storage.ddl_mutex);
  // With the asynchronous oplog a writer may hold a stamp below the
  // visible sequence until it has numbered its entries.
  const std::int64_t visible =
      async_oplog(storage) ? storage.commit_gate.closed([&] { return visible_oplog_seq(storage); })
                           : visible_oplog_seq(storage);
  if (visible <= 0) return {};
  const auto timestamp = static_cast<std::uint64_t>(visible);
  if (auto set = storage.conn->set_stable_timestamp(timestamp); !set) {
    return std::unexpected(StorageError::from_wt(set.error()));
  }
  if (auto set = storage.conn->set_oldest_timestamp(timestamp); !set) {
    return std::unexpected(StorageError::from_wt(set.error()));
  }
  return {};
}

Result<void> stable_checkpoint(Storage& storage) {
  std::scoped_lock ddl(storage.ddl_mutex);
  auto stable = settle_stable_point(storage);
  if (!stable) return std::unexpected(std::move(stable.error()));
  auto session = storage.conn->open_session();
  if (!session) return std::unexpected(StorageError::from_wt(session.error()));
  if (auto done = session->checkpoint(); !done) {
    return std::unexpected(StorageError::from_wt(done.error()));
  }
  if (*stable > 0) {
    // Nothing will read below the stable point again: its history may go.
    if (auto set = storage.conn->set_oldest_timestamp(static_cast<std::uint64_t>(*stable)); !set) {
      return std::unexpected(StorageError::from_wt(set.error()));
    }
  }
  if (auto written =
          write_stable_row(*session, StableRow{*stable, storage.data_nonlogged_effective});
      !written) {
    return written;
  }
  storage.stable_seq_cell->store(*stable);
  return {};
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
    while (!context.stop_flag->load()) {
      std::this_thread::sleep_for(kCheckpointTick);
      elapsed += kCheckpointTick;
      const bool kicked = context.kick_flag->exchange(false);
      if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) < interval && !kicked) {
        if (auto done = advance_timestamps(*context.storage); !done) {
          report_diagnostic("stable timestamp not advanced: " + done.error().debug());
        }
        continue;
      }
      if (auto done = stable_checkpoint(*context.storage); !done) {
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
  StableCheckpointThread context{&storage, storage.checkpoint_stop_flag,
                                 storage.checkpoint_kick_flag, checkpoint_interval_seconds(storage)};
  try {
    std::thread thread([context = std::move(context)]() mutable noexcept {
      set_current_thread_name(kStableCheckpointThreadName);
      stable_checkpoint_loop(std::move(context));
    });
    std::scoped_lock guard(storage.checkpoint_thread_mutex);
    if (storage.checkpoint_thread && storage.checkpoint_thread->joinable()) {
      storage.checkpoint_thread->detach();
    }
    storage.checkpoint_thread = std::move(thread);
  } catch (const std::system_error& error) {
    report_diagnostic("could not spawn stable-checkpoint thread: " +
                      std::string(std::strerror(error.code().value())) + " (os error " +
                      std::to_string(error.code().value()) + ")");
  }
}

}  // namespace orvandel::storage
