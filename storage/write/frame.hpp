// The write frame: every document write runs its body here, one attempt at a
// time, until an attempt ends in something other than a write conflict.
//
// One attempt: lock the collection (CollectionLocks), open a session, make
// the attempt (attempt.hpp: its catalog scope and oplog side), begin, run
// the body on the attempt, commit (stamped for the stable point of stable
// checkpoints, checkpoints.hpp; or roll back when the body failed), settle
// the attempt's oplog side (oplog/attempt.hpp: its sequence ranges released,
// counted as stored only when it committed; with the asynchronous oplog its
// entries handed to the drainers after the commit, still under the
// collection lock, so one collection's writes are numbered in commit order,
// or dropped when it did not commit), close the session, unlock. A
// WriteConflict from any step (session open, begin, body, commit; a commit
// failing with code 22 too) is retried after WriteConflictBackoff, with the
// collection lock released during the sleep; every other error is returned
// at once. The call's hook (may_block.hpp) is called before the frame waits
// for the collection lock held by another thread, for the commit gate or for
// room in the asynchronous oplog's queue, before a back-off sleep and before
// an oplog prune the attempt made due. The caller never sees WriteConflict.
// A body failing with WT_ROLLBACK because WiredTiger rolled back its
// transaction to relieve a stuck full cache is no conflict: the attempt is
// rolled back and the frame returns TransactionTooLarge without retrying. An
// oplog prune that the attempt's appends made due runs after the attempt,
// its session closed and the collection lock released.
//
// The body receives the attempt, its session with a transaction open, and
// must neither commit nor roll back. It may run several times, so it builds
// its result afresh on each run.
//
// Thread: any; the frame takes the collection lock, never the DDL mutex.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "storage/common/errors.hpp"
#include "storage/common/may_block.hpp"
#include "storage/write/attempt.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

class Storage;

// Where the frame reads time, sleeps and writes its notice; tests replace
// them to observe the back-off without waiting.
struct WriteFrameClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(std::string_view)> notice;  // the line without the prefix
  // The monotonic clock, a real sleep, report_diagnostic.
  static const WriteFrameClock& system();
};

// The retry state of one frame run: sleeps of 5, 10, 20, 20, ... ms and a
// notice at most every 5 s while the conflicts last, counted from the first.
class WriteConflictBackoff {
 public:
  WriteConflictBackoff(std::string_view operation, const WriteFrameClock& clock);
  // Called after an attempt ended in WriteConflict (lock already released).
  void after_conflict();

 private:
  std::string operation_;
  const WriteFrameClock& clock_;
  std::chrono::milliseconds delay_{5};
  std::optional<std::chrono::steady_clock::time_point> first_conflict_;
  std::chrono::steady_clock::time_point last_notice_;
};

using WriteBody = std::function<Result<void>(WriteAttempt&)>;

// The frame over a body without a value.
Result<void> run_write_frame_void(Storage& storage, std::string_view db, std::string_view coll,
                                  std::string_view operation, const WriteBody& body,
                                  MayBlockHook& may_block,
                                  const WriteFrameClock& clock = WriteFrameClock::system());

// The frame for a caller that holds every lock the body needs already (the
// drops and renames, under the DDL mutex and their collections' locks): the
// same attempts and retries, without taking a collection lock, and holding
// the caller's locks through the back-off. Its attempts name no collection.
// Those callers call their hook as they begin, so the frame calls none.
Result<void> run_write_frame_held(Storage& storage, std::string_view operation,
                                  const WriteBody& body,
                                  const WriteFrameClock& clock = WriteFrameClock::system());

// The frame over a body returning Result<T>: the value of the attempt that
// committed.
template <class T, class Body>
Result<T> run_write_frame(Storage& storage, std::string_view db, std::string_view coll,
                          std::string_view operation, Body&& body, MayBlockHook& may_block,
                          const WriteFrameClock& clock = WriteFrameClock::system()) {
  std::optional<T> value;
  ORV_TRY(run_write_frame_void(
      storage, db, coll, operation,
      [&](WriteAttempt& attempt) -> Result<void> {
        value.reset();
        auto result = ORV_TRY(body(attempt));
        value.emplace(std::move(result));
        return {};
      },
      may_block, clock));
  return std::move(*value);
}

}  // namespace orvandel::storage
