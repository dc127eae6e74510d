/*
 * Ends a write attempt's oplog work on one of two paths, fixed at construction by whether the
 * storage has drainers: reserved ranges are released, or a leased pending list is sent and given
 * back for reuse. Either settle function sets settled_, which keeps the destructor from rolling
 * back afterwards. A due prune is a separate step that settling does not start.
 */
#include "storage/oplog/attempt.hpp"

#include <algorithm>
#include <utility>

#include "storage/common/storage.hpp"
#include "storage/oplog/async_handoff.hpp"
#include "storage/oplog/drainers.hpp"
#include "storage/oplog/pruning.hpp"
#include "storage/oplog/visibility.hpp"

namespace orvandel::storage {

OplogAttempt::OplogAttempt(Storage& storage)
    : storage_(storage),
      writes_(storage.write_oplog.load()),
      async_(storage.drainers != nullptr) {}

OplogAttempt::~OplogAttempt() {
  if (!settled_) settle_rolled_back();
}

std::optional<std::int64_t> OplogAttempt::first_reserved_seq() const {
  std::optional<std::int64_t> first;
  for (const PendingSeqRange& range : ranges_) {
    first = std::min(first.value_or(range.first_seq), range.first_seq);
  }
  return first;
}

std::int64_t OplogAttempt::settle_committed(MayBlockHook& may_block) {
  // Set before anything that may throw, so the destructor cannot settle a committed attempt as
  // rolled back.
  settled_ = true;
  if (async_) {
    if (pending_ == nullptr) return 0;
    const std::int64_t last = send_pending_oplog_entries(storage_, *pending_, may_block);
    storage_.drainers->pending_lists.give_back(std::move(pending_));
    return last;
  }
  std::int64_t last = 0;
  for (const PendingSeqRange& range : ranges_) {
    // A range from 7 with 3 entries ends at 9; an empty one has no last entry and is skipped.
    if (range.entry_count > 0) last = std::max(last, range.first_seq + range.entry_count - 1);
  }
  release_inflight_seqs(storage_, std::exchange(ranges_, {}), /*committed=*/true);
  return last;
}

void OplogAttempt::settle_rolled_back() {
  settled_ = true;
  if (pending_ != nullptr) storage_.drainers->pending_lists.give_back(std::move(pending_));
  release_inflight_seqs(storage_, std::exchange(ranges_, {}), /*committed=*/false);
}

void OplogAttempt::run_due_prune(MayBlockHook& may_block) {
  // The mark is cleared first, so each one leads to a single prune, even a failing one.
  if (!std::exchange(prune_due_, false)) return;
  may_block.before_blocking();
  // The write has succeeded or failed whatever the prune answers.
  (void)prune_oplog_core(*storage_.runtime, std::nullopt);
}

PendingOplogEntries& OplogAttemptAppends::pending(OplogAttempt& attempt) {
  // Needs drainers, so only an asynchronous attempt may come here.
  if (attempt.pending_ == nullptr) {
    attempt.pending_ = attempt.storage_.drainers->pending_lists.lease();
  }
  return *attempt.pending_;
}

}  // namespace orvandel::storage
