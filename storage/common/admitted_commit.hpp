// The one way the storage commits a WiredTiger transaction: the disk guard
// admits the commit first (disk_space.hpp gives the classes of writes and
// the arithmetic), and a refused commit is rolled back.
#pragma once

#include <cstdint>
#include <optional>

#include "storage/common/disk_space.hpp"
#include "storage/common/errors.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

struct AdmittedCommitOptions {
  // WiredTiger's commit timestamp, when the commit has one.
  std::optional<std::uint64_t> timestamp;
  // The byte size of the entries the commit hands to the drainers: charged
  // with it (the queue counts them as unwritten from the hand-off on).
  std::uint64_t handed_off_bytes = 0;
  // A commit error of code 22 is a write conflict (StorageError::from_commit),
  // for a write that retries on conflicts.
  bool retries_conflicts = false;
};

// Commits the transaction running on `session` once the guard admits what
// it wrote in `write_class`. Refused: rolled back, the guard's error. A
// failed commit is rolled back too, its error passed up.
Result<void> commit_admitted(DiskSpaceGuard& guard, wt::WtSession& session,
                             WriteClass write_class, const AdmittedCommitOptions& options = {});

// Runs `body` (Result<T>()) in a transaction on `session`, committed by
// commit_admitted; rolled back when the body fails. For a batch of a long
// write: one call per batch.
template <class Body>
auto run_admitted_transaction(DiskSpaceGuard& guard, wt::WtSession& session,
                              WriteClass write_class, Body&& body) -> decltype(body()) {
  ORV_TRY(session.begin_transaction());
  auto done = body();
  if (!done) {
    (void)session.rollback_transaction();
    return done;
  }
  ORV_TRY(commit_admitted(guard, session, write_class));
  return done;
}

}  // namespace orvandel::storage
