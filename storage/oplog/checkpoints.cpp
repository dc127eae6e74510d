#include "storage/oplog/checkpoints.hpp"

#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "storage/diagnostics.hpp"
#include "storage/env.hpp"
#include "storage/oplog/stable_row.hpp"
#include "storage/oplog/visibility.hpp"
#include "storage/storage.hpp"
#include "storage/thread_name.hpp"

namespace orvandel::storage {
namespace {

// A checkpoint and the row on a session of their own.
Result<void> checkpoint_and_record(wt::WtConnection& conn, std::int64_t stable,
                                   bool data_nonlogged) {
  auto session = conn.open_session();
  if (!session) return std::unexpected(StorageError::from_wt(session.error()));
  if (auto done = session->checkpoint(); !done) {
    return std::unexpected(StorageError::from_wt(done.error()));
  }
  return write_stable_row(*session, StableRow{stable, data_nonlogged});
}

// The thread's rule for the stable sequence, the same in both oplog modes.
std::int64_t thread_stable_seq(SharedOplogState& shared) {
  std::scoped_lock guard(shared.mutex);
  const OplogState& state = shared.state;
  std::int64_t first_open = state.in_flight.empty() ? state.next_seq : *state.in_flight.begin();
  return first_open - 1;
}

}  // namespace

Result<void> checkpoint_locked(Storage& storage) {
  std::scoped_lock ddl(storage.ddl_mutex);
  auto session = storage.conn->open_session();
  if (!session) return std::unexpected(StorageError::from_wt(session.error()));
  if (auto done = session->checkpoint(); !done) {
    return std::unexpected(StorageError::from_wt(done.error()));
  }
  return {};
}

Result<void> stable_checkpoint(Storage& storage) {
  const std::int64_t stable = visible_oplog_seq(storage);
  if (auto done = checkpoint_locked(storage); !done) return done;
  auto session = storage.conn->open_session();
  if (!session) return std::unexpected(StorageError::from_wt(session.error()));
  if (auto written = write_stable_row(*session, StableRow{stable, storage.data_nonlogged_effective});
      !written) {
    return written;
  }
  storage.stable_seq_cell->store(stable);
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
    // After a panic no checkpoint can succeed: the thread ends.
    while (!context.stop_flag->load() && !context.conn->panicked()) {
      std::this_thread::sleep_for(kCheckpointTick);
      elapsed += kCheckpointTick;
      const bool kicked = context.kick_flag->exchange(false);
      if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) < interval && !kicked) continue;
      const std::int64_t stable = thread_stable_seq(*context.oplog_state);
      if (auto done = checkpoint_and_record(*context.conn, stable, true); done) {
        context.stable_seq_cell->store(stable);
      } else {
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
  StableCheckpointThread context{storage.checkpoint_stop_flag, storage.checkpoint_kick_flag,
                                 storage.oplog_state,          storage.conn,
                                 storage.stable_seq_cell,      checkpoint_interval_seconds(storage)};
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
