// CachePressure: whether a thread entering WiredTiger now may be made to
// evict pages itself.
//
// WiredTiger makes the calling thread evict when its cache is over a
// trigger: dirty bytes over eviction_dirty_trigger (20% of the cache by
// default) or all its bytes over eviction_trigger (95%). It looks after a
// commit, at a transaction's begin, at the transaction's first cursor call
// and on a page read that misses the cache, and the thread evicts until the
// cache is back under the trigger, without bound: beside a long transaction,
// whose changes cannot be evicted, for as long as that runs. A short call
// (may_block.hpp) would spend that time holding what its caller gives up
// only for waits, so while the pressure is on every call tells its hook
// before it leases a session (storage.hpp), its first step into WiredTiger.
//
// A bulk write is seen before the figures show it: while any transaction of
// the handle that has written wt::kBulkTransactionBytes runs on (a write of
// many documents, a large batch, the drainers' batches), calls tell their
// hook. Its changes stay in the cache until it ends, so the cache only fills
// while it runs, and can reach the trigger within milliseconds. A long write
// made in batches (an index build's entries, the rows a rename moves or a
// drop removes, a prune's removals) counts as one for its whole run
// (wt::BulkRun): its batches, of small rows each far below that size, fill
// the cache one after another as fast, and would otherwise be seen only by
// the sampler, or by nothing where there is none.
//
// The rest fills the cache at a pace the handle's cache sampler
// (cache_sampler.hpp) follows in WiredTiger's own figures: short calls one
// at a time (they keep the interpreter lock), tens of megabytes a second,
// and smaller writes of several documents. It sets the pressure on at
// dirty 18% or all 90%, short of the triggers by more than such writes add
// between two readings, and off only once both figures are back under the
// targets down to which WiredTiger's eviction threads work
// (eviction_dirty_target 5%, eviction_target 80%). Short writes alone
// cross 15% dirty every fraction of a second, and reach the trigger only
// some of those times: a lower mark would keep calls giving the lock up
// most of the time with no eviction near. The thresholds are WiredTiger's
// defaults; a configuration that moves them is not followed. Without a
// sampler only bulk writes are seen.
//
// A checkpoint of the handle (checkpoints.hpp) is seen from its start to
// its end, by the thread that takes it: it first writes out the cache's
// dirty pages, and holds WiredTiger's schema lock, which a short call can
// meet on a table's first use.
//
// Reading them costs a call three relaxed loads: they guard no other data,
// and a call that reads them a moment late meets a cache still short of
// the trigger.
#pragma once

#include <atomic>
#include <cstdint>

#include "storage/common/may_block.hpp"
#include "wt/connection.hpp"
#include "wt/statistics.hpp"

namespace orvandel::storage {

class CachePressure {
 public:
  // From the cache's figures (the sampler's).
  bool on() const noexcept { return on_.load(std::memory_order_relaxed); }
  void set(bool on) noexcept { on_.store(on, std::memory_order_relaxed); }
  // While the handle's checkpoint runs (checkpoints.hpp): it first evicts
  // the dirty pages, and holds WiredTiger's schema lock.
  bool checkpoint_running() const noexcept {
    return checkpoint_running_.load(std::memory_order_relaxed);
  }
  void set_checkpoint_running(bool running) noexcept {
    checkpoint_running_.store(running, std::memory_order_relaxed);
  }

 private:
  std::atomic<bool> on_{false};
  std::atomic<bool> checkpoint_running_{false};
};

// Percentages of the cache's size.
inline constexpr std::int64_t kDirtyTargetPercent = 5;
inline constexpr std::int64_t kDirtyPressedPercent = 18;
inline constexpr std::int64_t kUsedTargetPercent = 80;
inline constexpr std::int64_t kUsedPressedPercent = 90;

// Whether both figures are under their targets; a cache of no size always
// is.
bool under_targets(const wt::CacheFigures& figures);
// The pressure after `figures`, given whether it was on (see the file
// comment). A cache of no size is never pressed.
bool pressure_after(bool was_on, const wt::CacheFigures& figures);

// Calls the hook while the pressure is on, while a checkpoint runs, or
// while a bulk transaction runs on `conn`.
inline void announce_cache_pressure(const CachePressure& pressure, const wt::WtConnection& conn,
                                    MayBlockHook& may_block) {
  if (pressure.on() || pressure.checkpoint_running() || conn.bulk_transactions_running()) {
    may_block.before_blocking();
  }
}

}  // namespace orvandel::storage
