#include "storage/oplog/visibility.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "storage/common/api.hpp"
#include "storage/common/storage.hpp"

namespace orvandel::storage {
namespace {

// Longer timeouts are cut to this (about 34 years): the clock arithmetic of
// a timed wait overflows long before the largest 64-bit count of
// milliseconds, and an overflowed deadline would return at once.
constexpr std::uint64_t kMaxWaitMs = std::uint64_t{1} << 40;

// A wait looks at the panic latch again after at most this long: nothing
// wakes the waiters when WiredTiger panics.
constexpr std::chrono::milliseconds kPanicCheckSlice{100};

bool async_mode(const Storage& storage) { return storage.drainers != nullptr; }

}  // namespace

std::int64_t visible_seq_locked(const OplogState& state, bool async) {
  if (async) return state.drained_watermark;
  if (!state.in_flight.empty()) return *state.in_flight.begin() - 1;
  return state.next_seq - 1;
}

std::int64_t visible_oplog_seq(Storage& storage) {
  std::scoped_lock guard(storage.runtime->oplog.mutex);
  return visible_seq_locked(storage.runtime->oplog.state, async_mode(storage));
}

void release_inflight_seqs(Storage& storage, const std::vector<PendingSeqRange>& ranges,
                           bool committed) {
  if (ranges.empty()) return;
  SharedOplogState& shared = storage.runtime->oplog;
  std::scoped_lock guard(shared.mutex);
  for (const PendingSeqRange& range : ranges) {
    shared.state.in_flight.erase(range.first_seq);
    if (committed) shared.state.entry_count += range.entry_count;
  }
  shared.wake_waiters_locked();
}

Result<std::int64_t> oplog_tail_seq(Storage& storage, MayBlockHook& /*may_block*/) {
  std::scoped_lock guard(storage.runtime->oplog.mutex);
  return storage.runtime->oplog.state.next_seq - 1;
}

std::int64_t wait_for_oplog_wake(SharedOplogState& shared, bool async, std::int64_t after_seq,
                                 std::uint64_t timeout_ms, const std::function<bool()>& panicked,
                                 const OplogSliceSleep& sleep_slice) {
  using std::chrono::microseconds;
  std::unique_lock lock(shared.mutex);
  auto visible = [&] { return visible_seq_locked(shared.state, async); };
  if (visible() > after_seq) return visible();
  // One wait, whatever ends it (a panic too): callers loop when they need
  // more. A slice that times out does not say whether a wake-up came as it
  // ended, so each one looks at the count and the sequence.
  const std::uint64_t wakes_before = shared.wake_count;
  const microseconds timeout(std::min(timeout_ms, kMaxWaitMs) * 1000);
  const auto start = std::chrono::steady_clock::now();
  while (!panicked()) {
    const auto left =
        timeout - std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - start);
    if (left <= microseconds::zero()) break;
    sleep_slice(lock, std::min(left, microseconds(kPanicCheckSlice)));
    if (shared.wake_count != wakes_before || visible() > after_seq) break;
  }
  return visible();
}

Result<std::int64_t> wait_for_oplog(Storage& storage, std::int64_t after_seq,
                                    std::uint64_t timeout_ms, MayBlockHook& may_block) {
  SharedOplogState& shared = storage.runtime->oplog;
  // The interpreter lock goes before the first slice sleeps, not on a
  // wait that ends at once.
  std::int64_t visible = wait_for_oplog_wake(
      shared, async_mode(storage), after_seq, timeout_ms,
      [&] { return storage.conn->panicked(); },
      [&](std::unique_lock<std::mutex>& lock, std::chrono::microseconds slice) {
        may_block.before_blocking();
        shared.changed.wait_for(lock, slice);
      });
  if (auto panic = panic_error(storage)) return std::unexpected(std::move(*panic));
  return visible;
}

Result<void> notify_oplog_waiters(Storage& storage, MayBlockHook& /*may_block*/) {
  std::scoped_lock guard(storage.runtime->oplog.mutex);
  storage.runtime->oplog.wake_waiters_locked();
  return {};
}

void wait_oplog_drained(Storage& storage) {
  SharedOplogState& shared = storage.runtime->oplog;
  bool async = async_mode(storage);
  std::unique_lock lock(shared.mutex);
  auto drained = [&] {
    const OplogState& state = shared.state;
    return async ? state.drained_watermark >= state.next_seq - 1 : state.in_flight.empty();
  };
  // After a panic the drainers give up what they hold; a drainer caught
  // inside WiredTiger might not, so the wait ends with the panic.
  while (!drained() && !storage.conn->panicked()) shared.changed.wait_for(lock, kPanicCheckSlice);
}

}  // namespace orvandel::storage
