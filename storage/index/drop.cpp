/*
 * Removes an index's catalog row first, then its entries, and reports the drop to the oplog last.
 * The row holds the key pattern that the log entry carries, so remove_catalog_row reads it out
 * before deleting the row. drop_index does this for one name, while drop_all_indexes loops over
 * the loaded specs and logs once after the loop. An error at any step returns at once, and the
 * later steps do not run.
 */
#include "storage/index/drop.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "storage/catalog.hpp"
#include "storage/documents.hpp"
#include "storage/index/catalog.hpp"
#include "storage/index/maintenance.hpp"
#include "storage/oplog/append.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/sessions.hpp"
#include "storage/storage.hpp"
#include "storage/tables.hpp"

namespace orvandel::storage {

namespace {

struct DroppedIndex {
  std::string name;
  core::Document key;
};

// Removes the catalog row; its key pattern ({} when the row does not decode
// or holds no key document), or none when there is no row.
Result<std::optional<core::Document>> remove_catalog_row(wt::WtSession& session,
                                                         std::string_view db,
                                                         std::string_view coll,
                                                         std::string_view name) {
  auto cursor = from_wt_result(session.open_cursor(kIndexesTable));
  if (!cursor) return std::unexpected(cursor.error());
  // The remove below names no key, so it depends on this seek having left the cursor on the row.
  auto value = seek_index_catalog_row(*cursor, db, coll, name);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::optional<core::Document>();
  core::Document key;
  // A row that does not decode is removed all the same; its log entry then carries an empty key
  // document.
  if (auto row = decode_stored_doc(**value)) key = index_key_pattern_of(*row).value_or(core::Document{});
  if (auto removed = from_wt_result(cursor->remove()); !removed) {
    return std::unexpected(removed.error());
  }
  return std::optional<core::Document>(std::move(key));
}

// Returns before the collection's uuid is looked up or created when logging is off or nothing was
// dropped. Otherwise it builds one entry per index and appends them all in one call.
Result<void> log_dropped(Storage& storage, wt::WtSession& session, std::string_view db,
                         std::string_view coll, std::vector<DroppedIndex> dropped) {
  if (!storage.write_oplog.load() || dropped.empty()) return {};
  auto uuid = get_or_create_collection_uuid(session, db, coll);
  if (!uuid) return std::unexpected(uuid.error());
  std::vector<core::Document> entries;
  for (DroppedIndex& index : dropped) {
    core::Document o;
    o.append("dropIndexes", core::Value(coll));
    o.append("index", core::Value(std::move(index.name)));
    o.append("key", core::Value(std::move(index.key)));
    entries.push_back(oplog_entry_doc("c", command_ns(db), *uuid, std::move(o)));
  }
  // Read before the call below, because that call moves entries away and C++ does not fix the
  // order in which arguments are evaluated.
  const std::size_t count = entries.size();
  auto appended = append_oplog_doc(storage, session, std::move(entries), OplogPreImages(count));
  if (!appended) return std::unexpected(appended.error());
  return {};
}

}  // namespace

Result<bool> drop_index(Storage& storage, std::string_view db, std::string_view coll,
                        std::string_view name) {
  std::scoped_lock ddl(storage.ddl_mutex);
  // The local shared_ptr keeps the mutex alive while it is held: guard is declared later, so it
  // unlocks before this reference goes.
  std::shared_ptr<std::mutex> lock = storage.collection_lock(db, coll);
  std::scoped_lock guard(*lock);
  if (name == "_id_") return false;
  auto session = open_session(storage);
  if (!session) return std::unexpected(session.error());
  auto key = remove_catalog_row(*session, db, coll, name);
  if (!key) return std::unexpected(key.error());
  // Without a catalog row the call ends here, so no entries are removed and nothing is logged.
  if (!*key) return false;
  if (auto cleared = drop_index_entries(*session, db, coll, name); !cleared) {
    return std::unexpected(cleared.error());
  }
  std::vector<DroppedIndex> dropped;
  // The first star opens the Result and the second the optional, which the check above has shown
  // to be filled.
  dropped.push_back(DroppedIndex{std::string(name), std::move(**key)});
  if (auto logged = log_dropped(storage, *session, db, coll, std::move(dropped)); !logged) {
    return std::unexpected(logged.error());
  }
  return true;
}

Result<std::uint64_t> drop_all_indexes(Storage& storage, std::string_view db,
                                       std::string_view coll) {
  std::scoped_lock ddl(storage.ddl_mutex);
  std::shared_ptr<std::mutex> lock = storage.collection_lock(db, coll);
  std::scoped_lock guard(*lock);
  auto session = open_session(storage);
  if (!session) return std::unexpected(session.error());
  // The specs are loaded as a whole before the first removal, so the loop does not read the
  // catalog rows it is deleting.
  auto specs = load_index_specs(*session, db, coll);
  if (!specs) return std::unexpected(specs.error());
  std::vector<DroppedIndex> dropped;
  for (IndexSpec& spec : *specs) {
    // A failed catalog search ends the call before the entries go, so that
    // no index is left with a catalog row and without its entries.
    auto removed = remove_catalog_row(*session, db, coll, spec.name);
    if (!removed) return std::unexpected(removed.error());
    if (auto cleared = drop_index_entries(*session, db, coll, spec.name); !cleared) {
      return std::unexpected(cleared.error());
    }
    dropped.push_back(DroppedIndex{std::move(spec.name), std::move(spec.key)});
  }
  // Taken now because the log call moves dropped away.
  const std::uint64_t count = dropped.size();
  if (auto logged = log_dropped(storage, *session, db, coll, std::move(dropped)); !logged) {
    return std::unexpected(logged.error());
  }
  return count;
}

}  // namespace orvandel::storage
