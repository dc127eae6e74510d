/*
 * Carries out the row work that a drop or rename leaves behind its commit. commit_then_complete
 * runs the commit and then the caller's completion, while finish_pending_ddl reads stored pending
 * rows and feeds them to the same complete_pending_ddl. That function picks the drop or the rename
 * path by whether work.rename is set. On both paths the pending row is removed last, so a run that
 * stops early finds its work recorded and starts again from that row. The count in unfinished_ddl
 * ties the two entry points together.
 */
#include "storage/ddl/pending.hpp"

#include <mutex>
#include <utility>

#include "storage/common/admitted_commit.hpp"
#include "storage/common/diagnostics.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/storage.hpp"
#include "storage/ddl/commands.hpp"
#include "storage/ddl/locks.hpp"
#include "storage/ddl/namespace_rows.hpp"
#include "storage/ddl/steps.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

Result<void> complete_drop(Storage& storage, wt::WtSession& session,
                           CatalogChangeScope& catalog_scope, const PendingDdl& work,
                           WriteClass write_class) {
  ORV_TRY(purge_collection_data(session, {storage.runtime->disk_space, write_class},
                                catalog_scope, work.db, work.coll));
  // Reached only when the purge succeeded. An earlier error returns with the pending row still
  // stored, and a repeated purge simply finds fewer rows.
  return run_admitted_transaction(storage.runtime->disk_space, session, write_class,
                                  [&] { return remove_pending_row(session, work.db, work.coll); });
}

// Takes the work by value because it changes target_cleared and stores the changed copy, while the
// caller's object is const.
Result<void> complete_rename(Storage& storage, wt::WtSession& session,
                             CatalogChangeScope& catalog_scope, PendingDdl work,
                             WriteClass write_class) {
  DiskSpaceGuard& disk_space = storage.runtime->disk_space;
  // Relies on complete_pending_ddl having tested work.rename. The reference points into the local
  // copy, so setting the flag through it changes what record_pending_ddl writes.
  PendingRename& rename = *work.rename;
  if (!rename.target_cleared) {
    // What the target held before: a dropped target's rows, or rows of no
    // collection. Marked done before the first row moves in, since from then
    // on the target's rows are the source's.
    ORV_TRY(purge_collection_data(session, {disk_space, write_class}, catalog_scope, work.db,
                                  work.coll));
    // If a run stops before this flag is stored, the purge is repeated, which costs nothing
    // because no source row has moved. If it stops after 400 of 1000 rows have moved, the next run
    // sees the flag, skips the purge and keeps those 400.
    rename.target_cleared = true;
    ORV_TRY(run_admitted_transaction(disk_space, session, write_class,
                                     [&] { return record_pending_ddl(session, work); }));
    ddl_step("target cleared");
  }
  ORV_TRY(move_namespace_rows(session, {disk_space, write_class}, catalog_scope, rename.src_db,
                              rename.src_coll, work.db, work.coll,
                              storage.data_nonlogged_effective));
  // A schema operation, admitted with the rows of its step.
  ORV_TRY(session.create(doc_table_uri(work.db, work.coll),
                         doc_table_config(storage.data_nonlogged_effective)));
  // One transaction for both changes: the target gains its catalog row exactly when the pending
  // row goes. Split in two, a stop between them could leave moved rows with neither a catalog row
  // nor a record of the work.
  return run_admitted_transaction(disk_space, session, write_class, [&]() -> Result<void> {
    ORV_TRY(put_collection_meta(session, catalog_scope, work.db, work.coll, rename.options));
    return remove_pending_row(session, work.db, work.coll);
  });
}

}  // namespace

Result<void> complete_pending_ddl(Storage& storage, wt::WtSession& session,
                                  CatalogChangeScope& catalog_scope, const PendingDdl& work,
                                  WriteClass write_class) {
  storage.ddl_mutex.assert_held("the DDL mutex");
  auto done = work.rename ? complete_rename(storage, session, catalog_scope, work, write_class)
                          : complete_drop(storage, session, catalog_scope, work, write_class);
  if (done) ddl_step("done");
  return done;
}

Result<void> remove_orphan_rows(Storage& storage) {
  storage.ddl_mutex.assert_held("the DDL mutex");
  CatalogChangeScope catalog_scope(storage.catalog_cache);
  auto session = ORV_TRY(open_session(storage, ignore_blocking()));
  // The list is complete before the first purge, so the loop does not read tables it is changing.
  // The first error ends the loop and leaves the later namespaces as they were.
  auto namespaces = ORV_TRY(namespaces_with_rows(session));
  for (const auto& [db, coll] : namespaces) {
    auto exists = ORV_TRY(collection_row_exists(session, db, coll));
    if (exists) continue;
    ORV_TRY(purge_collection_data(session, {storage.runtime->disk_space, WriteClass::Open},
                                  catalog_scope, db, coll));
    report_diagnostic("removed the rows of " + namespace_text(db, coll) +
                      ", which belong to no collection");
  }
  return {};
}

Result<void> commit_then_complete(Storage& storage, std::string_view operation,
                                  const WriteBody& commit,
                                  const std::function<Result<void>()>& complete) {
  // Raised first so that there is no moment when the commit has happened and the count does not
  // yet show it.
  storage.unfinished_ddl.fetch_add(1);
  auto committed = run_write_frame_held(storage, operation, [&](WriteAttempt& attempt) {
    auto done = commit(attempt);
    if (done) ddl_step("uncommitted");
    return done;
  });
  // Nothing was committed, so only this call's own raise is taken back. From a count of 0, the
  // path is 0, 1, 0.
  if (!committed) {
    storage.unfinished_ddl.fetch_sub(1);
    return committed;
  }
  ddl_step("committed");
  // An error returns here, before the subtraction below: a count that went from 0 to 1 stays at 1
  // until finish_pending_ddl stores 0.
  ORV_TRY(finish_committed(storage, operation, complete()));
  storage.unfinished_ddl.fetch_sub(1);
  return {};
}

Result<void> finish_committed(Storage& storage, std::string_view operation, Result<void> done) {
  if (done || !done.error().is(StorageErrorKind::DiskFull)) return done;
  // The caller must not take the operation for undone.
  return std::unexpected(storage.runtime->disk_space.stop(
      done.error(), std::string(operation) +
                        " is committed, and the rest of its work is done when the home is "
                        "next opened"));
}

Result<void> finish_pending_ddl(Storage& storage, WriteClass write_class) {
  storage.ddl_mutex.assert_held("the DDL mutex");
  CatalogChangeScope catalog_scope(storage.catalog_cache);
  auto session = ORV_TRY(open_session(storage, ignore_blocking()));
  // Loaded whole before the loop, since completing an item removes its row from the table this
  // list comes from.
  auto pending = ORV_TRY(load_pending_ddl(session));
  for (const PendingDdl& work : pending) {
    std::vector<std::pair<std::string, std::string>> namespaces{{work.db, work.coll}};
    if (work.rename) namespaces.emplace_back(work.rename->src_db, work.rename->src_coll);
    // Scoped to one pass of the loop, so one item's locks are released before the next item's are
    // taken. A rename locks source and target together, through the same ordering call that
    // rename_collection uses.
    HeldCollectionLocks locks = lock_collection_locks(
        collection_locks_for_namespaces(storage, namespaces_in_lock_order(std::move(namespaces))));
    ORV_TRY(complete_pending_ddl(storage, session, catalog_scope, work, write_class));
  }
  // Stored as zero rather than counted down, because the pending rows may come from an earlier run
  // and need not match the raises made in this one. An error above returns first and leaves the
  // count alone.
  storage.unfinished_ddl.store(0);
  return {};
}

}  // namespace orvandel::storage
