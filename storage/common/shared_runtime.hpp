// SharedRuntime: what the handle shares with its background threads (the
// oplog's drainers, the checkpoint thread, the cache sampler) and
// with the oplog's pruner, which both the handle's calls and the drainers
// run. Built once, at open, and handed to each thread as one shared pointer,
// so that a thread that outlives the handle (a panic can leave one behind)
// still holds all it works with. The connection closes when its last holder
// lets go.
//
// Locking: each member says what guards it. Members without a mutex are
// atomics, set once at open, or objects that lock for themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "storage/common/background_thread.hpp"
#include "storage/common/cache_pressure.hpp"
#include "storage/common/commit_gate.hpp"
#include "storage/common/disk_space.hpp"
#include "storage/common/locks.hpp"
#include "storage/common/oplog_state.hpp"
#include "wt/connection.hpp"

namespace orvandel::storage {

// How the handle writes, fixed at open.
struct RuntimeModes {
  bool async_oplog = false;      // the drainers write the oplog
  bool oplog_nonlogged = false;  // the oplog tables bypass WiredTiger's log
  // The data tables bypass the log and survive a crash through stable
  // checkpoints (checkpoints.hpp); never in memory.
  bool stable_checkpoints = false;
};

struct SharedRuntime {
  SharedRuntime(std::shared_ptr<wt::WtConnection> connection, OplogState oplog_at_open,
                std::int64_t stable_seq_at_open, const DiskReserve& reserve, RuntimeModes modes)
      : conn(std::move(connection)),
        modes(modes),
        oplog(std::move(oplog_at_open)),
        disk_space(reserve),
        stable_seq(stable_seq_at_open) {}
  SharedRuntime(const SharedRuntime&) = delete;
  SharedRuntime& operator=(const SharedRuntime&) = delete;

  const std::shared_ptr<wt::WtConnection> conn;
  // Set at open, and by tests that study one mode's pruning.
  RuntimeModes modes;
  // The counters, behind their own mutex (oplog_state.hpp).
  SharedOplogState oplog;
  // Bit n is set once oplog shard table n is known to exist.
  std::atomic<std::uint32_t> oplog_shard_mask{0};
  // The prune's limits, its mutex and resume point (pruning.hpp).
  OplogPruner pruner;
  // Refuses writes before the home's file system fills; the drainers ask
  // it too.
  DiskSpaceGuard disk_space;
  // The sequence number up to which the last stable checkpoint holds the
  // oplog's effects.
  std::atomic<std::int64_t> stable_seq;
  // Ends the checkpoint thread (set by the close).
  StopSignal checkpoint_stop;
  // Asks the checkpoint thread for a checkpoint now (set by a prune that the
  // stable point held back).
  std::atomic<bool> checkpoint_kick{false};
  // Whether a call may be made to evict (cache_pressure.hpp); set by the
  // cache sampler, read by every call as it leases a session.
  CachePressure cache_pressure;
  // Guards no data: serialises catalog, index, user, role and profiler
  // changes and the stable checkpoints (locks.hpp).
  CheckedMutex ddl_mutex;
  // Passed by a write attempt of the asynchronous oplog from reading its
  // commit stamp to numbering its entries; closed by a stable checkpoint
  // while it reads its stable point (checkpoints.hpp).
  CommitGate commit_gate;
};

}  // namespace orvandel::storage
