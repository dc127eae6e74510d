/*
 * Asks the guard for room, commits, then reports the bytes back; a refused or failed commit is
 * rolled back and its error returned.
 */
#include "storage/common/admitted_commit.hpp"

#include <utility>

namespace orvandel::storage {

Result<void> commit_admitted(DiskSpaceGuard& guard, wt::WtSession& session,
                             WriteClass write_class, const AdmittedCommitOptions& options) {
  // Summed while the transaction still runs: 300 bytes written and 200 handed off count as 500.
  const std::uint64_t bytes = session.bytes_in_transaction() + options.handed_off_bytes;
  if (auto room = guard.admit(write_class, bytes); !room) {
    (void)session.rollback_transaction();
    return room;
  }
  // For these classes the guard hears the admitted figure again, even after a failed commit.
  const bool counted = write_class == WriteClass::Call || write_class == WriteClass::Open;
  auto committed = options.timestamp ? session.commit_transaction_at(*options.timestamp)
                                     : session.commit_transaction();
  // Written, or rolled back by WiredTiger.
  if (counted) guard.written(bytes);
  if (committed) return {};
  (void)session.rollback_transaction();
  // The rollback's own result is dropped, so the caller sees why the commit failed.
  return std::unexpected(options.retries_conflicts
                             ? StorageError::from_commit(std::move(committed.error()))
                             : StorageError::from_wt(std::move(committed.error())));
}

}  // namespace orvandel::storage
