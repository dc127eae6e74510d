#include "storage/write/frame.hpp"

#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "storage/common/admitted_commit.hpp"
#include "storage/common/diagnostics.hpp"
#include "storage/common/storage.hpp"
#include "storage/oplog/checkpoints.hpp"

namespace orvandel::storage {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kFirstDelay{5};
constexpr milliseconds kMaxDelay{20};
constexpr auto kNoticeEvery = std::chrono::seconds(5);

// Settles the attempt's oplog side as rolled back on every way out of the
// attempt that did not commit, an exception included, while the collection
// lock is still held.
class SettledOnExit {
 public:
  explicit SettledOnExit(OplogAttempt& oplog) : oplog_(oplog) {}
  SettledOnExit(const SettledOnExit&) = delete;
  SettledOnExit& operator=(const SettledOnExit&) = delete;
  ~SettledOnExit() {
    if (!committed_) oplog_.settle_rolled_back();
  }
  // After the commit: releases the ranges or hands the entries off (may
  // wait for room under the queue's byte cap).
  void settle_committed(MayBlockHook& may_block) {
    committed_ = true;
    (void)oplog_.settle_committed(may_block);
  }

 private:
  OplogAttempt& oplog_;
  bool committed_ = false;
};

// One attempt; `lock` is the collection lock to hold around it, or null
// when the caller holds its locks already.
Result<void> run_attempt(Storage& storage, CollectionLock* lock, std::string_view db,
                         std::string_view coll, const WriteBody& body, OplogAttempt& oplog,
                         MayBlockHook& may_block) {
  std::unique_lock<CollectionLock> collection_guard;
  if (lock != nullptr) collection_guard = lock_announcing_wait(*lock, may_block);
  auto session = ORV_TRY(open_session(storage));
  SettledOnExit settled(oplog);
  // Its catalog scope closes after the commit or rollback, before the
  // session closes and the lock is released.
  WriteAttempt attempt(storage, session, db, coll, oplog, may_block);
  ORV_TRY(session.begin_transaction());
  auto ran = body(attempt);
  if (!ran) {
    // WiredTiger fails the oldest transaction with WT_ROLLBACK when the cache
    // is stuck full; retrying such a write would only fill it again.
    bool too_large =
        ran.error().is(StorageErrorKind::WriteConflict) && session.transaction_failed_for_cache();
    (void)session.rollback_transaction();
    if (too_large) return std::unexpected(StorageError::transaction_too_large());
    return ran;
  }
  // Kept until the entries are handed off (asynchronous oplog).
  CommitStamp stamp = commit_stamp(oplog, may_block);
  // Nothing enters WiredTiger's log that might not fit on the disk: the
  // entries for the drainers are charged with the commit.
  ORV_TRY(commit_admitted(storage.runtime->disk_space, session, WriteClass::Call,
                          {.timestamp = stamp.timestamp,
                           .handed_off_bytes = oplog.pending_byte_size(),
                           .retries_conflicts = true}));
  settled.settle_committed(may_block);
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

Result<void> run_attempts(Storage& storage, CollectionLock* lock, std::string_view db,
                          std::string_view coll, std::string_view operation,
                          const WriteBody& body, MayBlockHook& may_block,
                          const WriteFrameClock& clock) {
  WriteConflictBackoff backoff(operation, clock);
  for (;;) {
    OplogAttempt oplog(storage);
    auto result = run_attempt(storage, lock, db, coll, body, oplog, may_block);
    // Outside the attempt's transaction and collection lock.
    oplog.run_due_prune(may_block);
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
  return run_attempts(storage, lock.get(), db, coll, operation, body, may_block, clock);
}

Result<void> run_write_frame_held(Storage& storage, std::string_view operation,
                                  const WriteBody& body, const WriteFrameClock& clock) {
  return run_attempts(storage, nullptr, {}, {}, operation, body, ignore_blocking(), clock);
}

}  // namespace orvandel::storage
