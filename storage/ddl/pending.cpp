#include "storage/ddl/pending.hpp"

#include <mutex>
#include <utility>

#include "storage/common/diagnostics.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/table_access.hpp"
#include "storage/common/tables.hpp"
#include "storage/ddl/commands.hpp"
#include "storage/ddl/locks.hpp"
#include "storage/ddl/namespace_rows.hpp"
#include "storage/ddl/steps.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// Runs `body` in one transaction on the session.
template <class Body>
Result<void> in_transaction(wt::WtSession& session, Body&& body) {
  if (auto begun = session.begin_transaction(); !begun) {
    return std::unexpected(StorageError::from_wt(begun.error()));
  }
  if (auto done = body(); !done) {
    (void)session.rollback_transaction();
    return done;
  }
  return from_wt_result(session.commit_transaction());
}

Result<void> complete_drop(wt::WtSession& session, const PendingDdl& work) {
  if (auto purged = purge_collection_data(session, work.db, work.coll); !purged) return purged;
  return remove_pending_row(session, work.db, work.coll);
}

Result<void> complete_rename(Storage& storage, wt::WtSession& session, PendingDdl work) {
  PendingRename& rename = *work.rename;
  if (!rename.target_cleared) {
    // What the target held before: a dropped target's rows, or rows of no
    // collection. Marked done before the first row moves in, since from then
    // on the target's rows are the source's.
    if (auto purged = purge_collection_data(session, work.db, work.coll); !purged) return purged;
    rename.target_cleared = true;
    if (auto marked = record_pending_ddl(session, work); !marked) return marked;
    ddl_step("target cleared");
  }
  if (auto moved = move_namespace_rows(session, rename.src_db, rename.src_coll, work.db,
                                       work.coll, storage.data_nonlogged_effective);
      !moved) {
    return moved;
  }
  if (auto made = session.create(doc_table_uri(work.db, work.coll),
                                 doc_table_config(storage.data_nonlogged_effective));
      !made) {
    return std::unexpected(StorageError::from_wt(made.error()));
  }
  return in_transaction(session, [&]() -> Result<void> {
    if (auto put = put_collection_meta(session, work.db, work.coll, rename.options); !put) {
      return put;
    }
    return remove_pending_row(session, work.db, work.coll);
  });
}

}  // namespace

Result<void> complete_pending_ddl(Storage& storage, wt::WtSession& session,
                                  const PendingDdl& work) {
  storage.ddl_mutex.assert_held("the DDL mutex");
  auto done = work.rename ? complete_rename(storage, session, work) : complete_drop(session, work);
  if (done) ddl_step("done");
  return done;
}

Result<void> remove_orphan_rows(Storage& storage) {
  storage.ddl_mutex.assert_held("the DDL mutex");
  auto session = open_session(storage);
  if (!session) return std::unexpected(std::move(session.error()));
  auto namespaces = namespaces_with_rows(*session);
  if (!namespaces) return std::unexpected(std::move(namespaces.error()));
  for (const auto& [db, coll] : *namespaces) {
    auto exists = collection_row_exists(*session, db, coll);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (*exists) continue;
    if (auto purged = purge_collection_data(*session, db, coll); !purged) return purged;
    report_diagnostic("removed the rows of " + namespace_text(db, coll) +
                      ", which belong to no collection");
  }
  return {};
}

Result<void> commit_then_complete(Storage& storage, std::string_view operation,
                                  const WriteBody& commit,
                                  const std::function<Result<void>()>& complete) {
  storage.unfinished_ddl.fetch_add(1);
  auto committed = run_write_frame_held(storage, operation, [&](wt::WtSession& session) {
    auto done = commit(session);
    if (done) ddl_step("uncommitted");
    return done;
  });
  if (!committed) {
    storage.unfinished_ddl.fetch_sub(1);
    return committed;
  }
  ddl_step("committed");
  if (auto done = complete(); !done) return done;
  storage.unfinished_ddl.fetch_sub(1);
  return {};
}

Result<void> finish_pending_ddl(Storage& storage) {
  storage.ddl_mutex.assert_held("the DDL mutex");
  auto session = open_session(storage);
  if (!session) return std::unexpected(std::move(session.error()));
  auto pending = load_pending_ddl(*session);
  if (!pending) return std::unexpected(std::move(pending.error()));
  for (const PendingDdl& work : *pending) {
    std::vector<std::pair<std::string, std::string>> namespaces{{work.db, work.coll}};
    if (work.rename) namespaces.emplace_back(work.rename->src_db, work.rename->src_coll);
    HeldCollectionLocks locks = lock_collection_locks(
        collection_locks_for_namespaces(storage, namespaces_in_lock_order(std::move(namespaces))));
    if (auto done = complete_pending_ddl(storage, *session, work); !done) return done;
  }
  storage.unfinished_ddl.store(0);
  return {};
}

}  // namespace orvandel::storage
