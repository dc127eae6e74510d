#include "storage/write/frame.hpp"

#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "storage/common/diagnostics.hpp"
#include "storage/common/storage.hpp"
#include "storage/oplog/append.hpp"
#include "storage/oplog/async_handoff.hpp"
#include "storage/oplog/checkpoints.hpp"
#include "storage/oplog/visibility.hpp"

namespace orvandel::storage {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kFirstDelay{5};
constexpr milliseconds kMaxDelay{20};
constexpr auto kNoticeEvery = std::chrono::seconds(5);

// Ends the thread's sequence deferral on every way out of an attempt, an
// exception included, so no deferral flag outlives the attempt.
class DeferredSeqRelease {
 public:
  explicit DeferredSeqRelease(Storage& storage) : storage_(storage) {
    OplogThreadState& thread = thread_oplog_state();
    thread.defer_seq_release = true;
    // Ranges still parked on this thread belong to no live attempt.
    std::vector<PendingSeqRange> stale = std::exchange(thread.pending_ranges, {});
    release_inflight_seqs(storage_, stale, false);
  }
  DeferredSeqRelease(const DeferredSeqRelease&) = delete;
  DeferredSeqRelease& operator=(const DeferredSeqRelease&) = delete;
  ~DeferredSeqRelease() { flush_pending_seqs(storage_, committed_); }
  void mark_committed() { committed_ = true; }

 private:
  Storage& storage_;
  bool committed_ = false;
};

// The asynchronous counterpart: the attempt's appends collect their entries
// on the thread, and only a committed attempt hands them to the drainers;
// every other way out of the attempt (an exception included) drops them.
class DeferredAsyncSend {
 public:
  DeferredAsyncSend() {
    thread_oplog_state().defer_async_send = true;
    clear_pending_oplog_entries();
  }
  DeferredAsyncSend(const DeferredAsyncSend&) = delete;
  DeferredAsyncSend& operator=(const DeferredAsyncSend&) = delete;
  ~DeferredAsyncSend() {
    thread_oplog_state().defer_async_send = false;
    clear_pending_oplog_entries();
  }
  // After the commit: numbers the entries and queues them (may wait for
  // room under the queue's byte cap).
  void hand_off(Storage& storage, MayBlockHook& may_block) {
    thread_oplog_state().defer_async_send = false;
    (void)send_pending_oplog_entries(storage, may_block);
  }
};

// One attempt; `lock` is the collection lock to hold around it, or null
// when the caller holds its locks already.
Result<void> run_attempt(Storage& storage, CollectionLock* lock, const WriteBody& body,
                         MayBlockHook& may_block) {
  std::unique_lock<CollectionLock> collection_guard;
  if (lock != nullptr) collection_guard = lock_announcing_wait(*lock, may_block);
  // Closed after the commit or rollback, before the lock is released.
  CatalogChangeScope catalog_scope(storage.catalog_cache);
  auto session = ORV_TRY(open_session(storage));
  std::optional<DeferredSeqRelease> deferral;
  std::optional<DeferredAsyncSend> async_deferral;
  if (storage.drainers != nullptr) {
    async_deferral.emplace();
  } else {
    deferral.emplace(storage);
  }
  ORV_TRY(session.begin_transaction());
  auto ran = body(session);
  if (!ran) {
    // WiredTiger fails the oldest transaction with WT_ROLLBACK when the cache
    // is stuck full; retrying such a write would only fill it again.
    bool too_large =
        ran.error().is(StorageErrorKind::WriteConflict) && session.transaction_failed_for_cache();
    (void)session.rollback_transaction();
    if (too_large) return std::unexpected(StorageError::transaction_too_large());
    return ran;
  }
  // Nothing enters WiredTiger's log that might not fit on the disk.
  if (auto room = storage.runtime->disk_space.admit_write(); !room) {
    (void)session.rollback_transaction();
    return room;
  }
  // Kept until the entries are handed off (asynchronous oplog).
  CommitStamp stamp = commit_stamp(storage, may_block);
  if (auto committed = commit_stamped(session, stamp); !committed) {
    (void)session.rollback_transaction();
    return std::unexpected(StorageError::from_commit(std::move(committed.error())));
  }
  if (async_deferral) {
    async_deferral->hand_off(storage, may_block);
  } else {
    deferral->mark_committed();
  }
  return {};
}

}  // namespace

const WriteFrameClock& WriteFrameClock::system() {
  static const WriteFrameClock clock{
      [] { return steady_clock::now(); },
      [](milliseconds delay) { std::this_thread::sleep_for(delay); },
      [](std::string_view line) { report_diagnostic(line); },
  };
  return clock;
}

WriteConflictBackoff::WriteConflictBackoff(std::string_view operation,
                                           const WriteFrameClock& clock)
    : operation_(operation), clock_(clock), delay_(kFirstDelay), last_notice_(clock.now()) {}

void WriteConflictBackoff::after_conflict() {
  const steady_clock::time_point now = clock_.now();
  if (!first_conflict_) {
    first_conflict_ = now;
    last_notice_ = now;
  } else if (now - last_notice_ >= kNoticeEvery) {
    const double seconds = std::chrono::duration<double>(now - *first_conflict_).count();
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    clock_.notice(operation_ + " retrying on write conflicts for " + text + "s");
    last_notice_ = now;
  }
  clock_.sleep(delay_);
  delay_ = std::min(delay_ * 2, kMaxDelay);
}

namespace {

Result<void> run_attempts(Storage& storage, CollectionLock* lock, std::string_view operation,
                          const WriteBody& body, MayBlockHook& may_block,
                          const WriteFrameClock& clock) {
  WriteConflictBackoff backoff(operation, clock);
  for (;;) {
    auto result = run_attempt(storage, lock, body, may_block);
    // Outside the attempt's transaction and collection lock.
    run_due_oplog_prune(storage, may_block);
    if (result || !result.error().is(StorageErrorKind::WriteConflict)) return result;
    may_block.before_blocking();
    backoff.after_conflict();
  }
}

}  // namespace

Result<void> run_write_frame_void(Storage& storage, std::string_view db, std::string_view coll,
                                  std::string_view operation, const WriteBody& body,
                                  MayBlockHook& may_block, const WriteFrameClock& clock) {
  std::shared_ptr<CollectionLock> lock = storage.collection_lock(db, coll);
  return run_attempts(storage, lock.get(), operation, body, may_block, clock);
}

Result<void> run_write_frame_held(Storage& storage, std::string_view operation,
                                  const WriteBody& body, const WriteFrameClock& clock) {
  return run_attempts(storage, nullptr, operation, body, ignore_blocking(), clock);
}

}  // namespace orvandel::storage
