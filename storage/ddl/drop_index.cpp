// Dropping secondary indexes: the catalog row, every entry, and one
// dropIndexes command entry per index while the oplog is on. The implicit
// _id_ index cannot be dropped.
//
// Both hold the DDL mutex, then the collection's lock, for the whole call.
// The catalog rows and oplog entries commit first; the entries of each index
// then go in batches (drop_index_entries, maintenance.hpp): entries removed
// before a failure stay removed, and those left lie under no catalog row
// until the next open removes them. A batch refused by the disk guard stops
// the handle, its error saying the drop is committed (finish_committed).
#include <mutex>
#include <utility>
#include <vector>

#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/tables.hpp"
#include "storage/ddl/pending.hpp"
#include "storage/index/catalog.hpp"
#include "storage/index/maintenance.hpp"
#include "storage/oplog/append.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/write/frame.hpp"

namespace orvandel::storage {

namespace {

struct DroppedIndex {
  std::string name;
  core::Document key;
};

// Removes the catalog row; its key pattern ({} when the row does not decode
// or holds no key document), or none when there is no row.
Result<std::optional<core::Document>> remove_catalog_row(wt::WtSession& session,
                                                         CatalogChangeScope& catalog_scope,
                                                         std::string_view db,
                                                         std::string_view coll,
                                                         std::string_view name) {
  auto cursor = ORV_TRY(session.open_cursor(kIndexesTable));
  auto value = ORV_TRY(seek_index_catalog_row(cursor, db, coll, name));
  if (!value) return std::optional<core::Document>();
  catalog_scope.note_change(db, coll);
  core::Document key;
  if (auto row = decode_stored_doc(*value))
    key = index_key_pattern_of(*row).value_or(core::Document{});
  ORV_TRY(cursor.remove());
  return std::optional<core::Document>(std::move(key));
}

Result<void> log_dropped(WriteAttempt& attempt, std::string_view db, std::string_view coll,
                         std::vector<DroppedIndex> dropped) {
  if (!attempt.oplog().writes() || dropped.empty()) return {};
  wt::WtSession& session = attempt.session();
  auto uuid = ORV_TRY(get_or_create_collection_uuid(session, attempt.catalog_scope(), db, coll));
  std::vector<core::Document> entries;
  for (DroppedIndex& index : dropped) {
    core::Document o;
    o.append("dropIndexes", core::Value(coll));
    o.append("index", core::Value(std::move(index.name)));
    o.append("key", core::Value(std::move(index.key)));
    entries.push_back(oplog_entry_doc("c", command_ns(db), uuid, std::move(o)));
  }
  const std::size_t count = entries.size();
  ORV_TRY(append_oplog_doc(attempt.oplog(), session, std::move(entries), OplogPreImages(count)));
  return {};
}

}  // namespace

// The catalog rows and the oplog entries commit together; the entries go
// after, since no read looks under a name without a catalog row, and the
// next open clears what a failure or a crash leaves.
Result<bool> drop_index(Storage& storage, std::string_view db, std::string_view coll,
                        std::string_view name, MayBlockHook& may_block) {
  may_block.before_blocking();
  std::scoped_lock ddl(storage.ddl_mutex);
  std::shared_ptr<CollectionLock> lock = storage.collection_lock(db, coll);
  std::scoped_lock guard(*lock);
  if (name == "_id_") return false;
  bool found = false;
  ORV_TRY(run_write_frame_held(storage, "drop_index", [&](WriteAttempt& attempt) -> Result<void> {
    wt::WtSession& txn = attempt.session();
    auto key = ORV_TRY(remove_catalog_row(txn, attempt.catalog_scope(), db, coll, name));
    found = key.has_value();
    if (!found) return {};
    std::vector<DroppedIndex> dropped;
    dropped.push_back(DroppedIndex{std::string(name), std::move(*key)});
    return log_dropped(attempt, db, coll, std::move(dropped));
  }));
  if (!found) return false;
  ORV_TRY(finish_committed(storage, "drop_index", [&]() -> Result<void> {
    auto session = ORV_TRY(open_session(storage, may_block));
    const BatchAdmission admission{storage.runtime->disk_space, WriteClass::Call};
    return drop_index_entries(session, admission, db, coll, name);
  }()));
  return true;
}

Result<std::uint64_t> drop_all_indexes(Storage& storage, std::string_view db, std::string_view coll,
                                       MayBlockHook& may_block) {
  may_block.before_blocking();
  std::scoped_lock ddl(storage.ddl_mutex);
  std::shared_ptr<CollectionLock> lock = storage.collection_lock(db, coll);
  std::scoped_lock guard(*lock);
  std::vector<std::string> names;
  ORV_TRY(run_write_frame_held(storage, "drop_indexes", [&](WriteAttempt& attempt) -> Result<void> {
    wt::WtSession& txn = attempt.session();
    names.clear();
    auto specs = ORV_TRY(load_index_specs(txn, db, coll));
    std::vector<DroppedIndex> dropped;
    for (IndexSpec& spec : specs) {
      ORV_TRY(remove_catalog_row(txn, attempt.catalog_scope(), db, coll, spec.name));
      names.push_back(spec.name);
      dropped.push_back(DroppedIndex{std::move(spec.name), std::move(spec.key)});
    }
    return log_dropped(attempt, db, coll, std::move(dropped));
  }));
  ORV_TRY(finish_committed(storage, "drop_all_indexes", [&]() -> Result<void> {
    auto session = ORV_TRY(open_session(storage, may_block));
    const BatchAdmission admission{storage.runtime->disk_space, WriteClass::Call};
    for (const std::string& name : names) {
      ORV_TRY(drop_index_entries(session, admission, db, coll, name));
    }
    return {};
  }()));
  return names.size();
}

}  // namespace orvandel::storage
