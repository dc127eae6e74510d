// The close sequence, run once when the handle is released. Each failed step
// is reported as one diagnostic line (with the error's Debug form) and the
// sequence goes on, except that without a session nothing more can be done.
// Once WiredTiger has panicked (before or during the close), nothing more is
// asked of it: the sequence reports the panic once and ends.
#include "storage/common/admitted_commit.hpp"
#include "storage/common/api.hpp"
#include "storage/common/diagnostics.hpp"
#include "storage/common/storage.hpp"
#include "storage/oplog/async_session.hpp"
#include "storage/oplog/checkpoints.hpp"
#include "storage/oplog/drainers.hpp"
#include "storage/oplog/state.hpp"

namespace orvandel::storage {

Storage::~Storage() { close(); }

void StorageCloser::operator()(Storage* storage) const {
  // A copy that fork made belongs to the process that opened it: its
  // threads are not in this process, its locks may be held by threads that
  // are not either, and its connection writes the opener's files. It is left
  // as it is, to this process's end.
  if (storage != nullptr && !opened_in_this_process(*storage)) return;
  delete storage;
}

void Storage::close() noexcept {
  // No call is in flight: the sampler and every idle session go before
  // anything else.
  cache_sampler.stop(*conn);
  if (sessions) sessions->close();
  auto stop_if_panicked = [this] {
    auto panic = panic_error(*this);
    if (!panic) return false;
    report_diagnostic(
        "WiredTiger has panicked; the close writes nothing and leaves the home for recovery at "
        "the next open: " +
        panic->debug());
    return true;
  };

  // A checkpoint it is taking is waited for: the close's own checkpoint
  // follows it.
  stop_checkpoint_thread(*this);

  if (data_nonlogged_effective && !conn->panicked()) {
    if (auto done = stable_checkpoint(*this); !done) {
      report_diagnostic("close-time stable checkpoint failed: " + done.error().debug());
    }
  }
  // Every entry handed off before now is written before the counters are
  // read below.
  if (drainers) stop_oplog_drainers(*drainers);
  if (stop_if_panicked()) return;

  OplogState counters;
  std::int64_t given_up = 0;
  {
    SharedOplogState& shared = runtime->oplog;
    std::scoped_lock guard(shared.mutex);
    counters.next_seq = shared.state.next_seq;
    counters.last_ts_secs = shared.state.last_ts_secs;
    counters.last_ts_ord = shared.state.last_ts_ord;
    counters.next_nat_seq = shared.state.next_nat_seq;
    given_up = shared.state.given_up;
  }

  auto session = conn->open_session();
  if (!session) {
    if (stop_if_panicked()) return;
    report_diagnostic("failed to open session during close: " + session.error().debug());
    return;
  }
  // The close's writes are never refused: the reserve is their room.
  DiskSpaceGuard& disk_space = runtime->disk_space;
  auto write_counters = [&] { return write_oplog_meta_state(*session, counters); };
  if (auto written =
          run_admitted_transaction(disk_space, *session, WriteClass::Close, write_counters);
      !written) {
    if (stop_if_panicked()) return;
    report_diagnostic("failed to persist oplog meta during close: " + written.error().debug());
  }
  if (drainers) {
    auto end_session = [&] { return end_async_session(*session, given_up != 0); };
    if (auto ended =
            run_admitted_transaction(disk_space, *session, WriteClass::Close, end_session);
        !ended) {
      if (stop_if_panicked()) return;
      report_diagnostic("failed to end the asynchronous oplog session during close: " +
                        ended.error().debug());
    }
  }
  if (durable_at_close && !in_memory) {
    if (auto done = session->checkpoint(); !done) {
      if (stop_if_panicked()) return;
      report_diagnostic("final checkpoint failed during close: " + done.error().debug());
    }
  }
}

}  // namespace orvandel::storage
