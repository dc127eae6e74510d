// Dropping and renaming collections, and dropping databases (drop.cpp,
// rename.cpp; declared in api.hpp).
//
// Each operation holds the DDL mutex for its whole run, first finishes any
// drop or rename left pending (pending.hpp), then takes the write locks of
// the collections it touches (ascending (database, collection) byte order).
// It commits in one WiredTiger transaction (run_write_frame_held): the
// catalog rows go, a pending row records the rows left to remove or move,
// and, while the oplog is written, its "c" command entries are appended
// (consecutive sequence numbers). From that commit on the operation has
// happened: a crash after it leaves the rest to the next open, and a crash
// before it leaves nothing. Then the rows go, or move to the rename's
// target, in batches (namespace_rows.hpp), and the pending row goes with
// the rename's new catalog row. With the oplog off no entry is written and
// no uuid is made. Oplog replay calls these same operations.
//
// A full disk: a rename whose rows and index entries would not fit above
// the disk reserve is refused before its commit, with nothing done (the
// handle goes on). Each batch asks the guard again; a batch refused after
// the commit leaves the operation committed, its error saying so, and the
// next open finishes it from its pending row.
//
// A reader that takes no lock sees a dropped collection go at the commit; a
// renamed one leaves its source name at the commit and appears under its
// target once its rows are over (reads of a name without a catalog row
// return nothing in between).
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/storage.hpp"
#include "storage/ddl/commands.hpp"
#include "storage/ddl/locks.hpp"
#include "storage/ddl/pending.hpp"

namespace orvandel::storage {
namespace {

// The commit's part for one collection, in the commit's attempt: the
// catalog row goes and the purge of its rows is recorded as pending. True
// when the row existed; its drop entry joins `entries` when the attempt
// writes the oplog.
Result<bool> commit_collection_drop(WriteAttempt& attempt, std::string_view db,
                                    std::string_view coll, std::vector<core::Document>& entries) {
  wt::WtSession& session = attempt.session();
  auto meta = ORV_TRY(get_collection_meta(session, db, coll));
  if (meta) {
    if (attempt.oplog().writes()) {
      entries.push_back(drop_entry(db, coll, uuid_for_entry(*meta)));
    }
    ORV_TRY(remove_collection_row(session, attempt.catalog_scope(), db, coll));
  }
  ORV_TRY(record_pending_ddl(session, pending_drop(db, coll)));
  return meta.has_value();
}

// Removes the rows of each dropped collection, then its pending row.
Result<void> purge_dropped(Storage& storage, std::string_view db,
                           const std::vector<std::string>& names) {
  CatalogChangeScope catalog_scope(storage.catalog_cache);
  auto session = ORV_TRY(open_session(storage));
  for (const std::string& name : names) {
    ORV_TRY(complete_pending_ddl(storage, session, catalog_scope, pending_drop(db, name),
                                         WriteClass::Call));
  }
  return {};
}

}  // namespace

Result<bool> drop_collection(Storage& storage, std::string_view db, std::string_view coll,
                             MayBlockHook& may_block) {
  may_block.before_blocking();
  std::scoped_lock ddl(storage.ddl_mutex);
  ORV_TRY(finish_pending_ddl(storage, WriteClass::Call));
  std::shared_ptr<CollectionLock> lock = storage.collection_lock(db, coll);
  std::scoped_lock guard(*lock);
  bool existed = false;
  ORV_TRY(commit_then_complete(
      storage, "drop_collection",
      [&](WriteAttempt& attempt) -> Result<void> {
        std::vector<core::Document> entries;
        existed = ORV_TRY(commit_collection_drop(attempt, db, coll, entries));
        return append_command_entries(attempt.oplog(), attempt.session(), std::move(entries));
      },
      [&] { return purge_dropped(storage, db, {std::string(coll)}); }));
  return existed;
}

Result<void> drop_database(Storage& storage, std::string_view db, MayBlockHook& may_block) {
  may_block.before_blocking();
  std::scoped_lock ddl(storage.ddl_mutex);
  ORV_TRY(finish_pending_ddl(storage, WriteClass::Call));
  auto names = ORV_TRY(list_collections(storage, db));
  HeldCollectionLocks locks = lock_collection_locks(collection_locks_for_db(storage, names, db));
  return commit_then_complete(
      storage, "drop_database",
      [&](WriteAttempt& attempt) -> Result<void> {
        std::vector<core::Document> entries;
        for (const std::string& name : names) {
          ORV_TRY(commit_collection_drop(attempt, db, name, entries));
        }
        if (attempt.oplog().writes()) entries.push_back(drop_database_entry(db));
        return append_command_entries(attempt.oplog(), attempt.session(), std::move(entries));
      },
      [&] { return purge_dropped(storage, db, names); });
}

}  // namespace orvandel::storage
