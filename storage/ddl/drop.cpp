// Dropping one collection and dropping a database (see ddl.hpp).
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage/catalog.hpp"
#include "storage/ddl/commands.hpp"
#include "storage/ddl/ddl.hpp"
#include "storage/ddl/locks.hpp"
#include "storage/ddl/purge.hpp"
#include "storage/sessions.hpp"
#include "storage/storage.hpp"

namespace orvandel::storage {

Result<bool> drop_collection(Storage& storage, std::string_view db, std::string_view coll) {
  std::scoped_lock ddl(storage.ddl_mutex);
  std::shared_ptr<std::mutex> lock = storage.collection_lock(db, coll);
  std::scoped_lock guard(*lock);
  auto session = open_session(storage);
  if (!session) return std::unexpected(std::move(session.error()));

  auto meta = get_collection_meta(*session, db, coll);
  if (!meta) return std::unexpected(std::move(meta.error()));
  const bool existed = meta->has_value();
  std::optional<core::Bytes> uuid;
  if (existed && storage.write_oplog.load()) {
    auto made = get_or_create_collection_uuid(*session, db, coll);
    if (!made) return std::unexpected(std::move(made.error()));
    uuid = std::move(*made);
  }
  // The collection stops existing before any of its rows goes, so that a
  // failure below never leaves a half-emptied collection in the catalog.
  if (existed) {
    if (auto removed = remove_collection_row(*session, db, coll); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
  }
  if (uuid) {
    std::vector<core::Document> entries;
    entries.push_back(drop_entry(db, coll, *uuid));
    if (auto logged = append_command_entries(storage, *session, std::move(entries)); !logged) {
      return std::unexpected(std::move(logged.error()));
    }
  }
  if (auto purged = purge_collection_data(*session, db, coll); !purged) {
    return std::unexpected(std::move(purged.error()));
  }
  return existed;
}

Result<void> drop_database(Storage& storage, std::string_view db) {
  std::scoped_lock ddl(storage.ddl_mutex);
  auto session = open_session(storage);
  if (!session) return std::unexpected(std::move(session.error()));
  auto names = list_collections(storage, db);
  if (!names) return std::unexpected(std::move(names.error()));
  HeldCollectionLocks locks = lock_collection_locks(collection_locks_for_db(storage, *names, db));

  const bool logging = storage.write_oplog.load();
  std::vector<core::Bytes> uuids;
  if (logging) {
    for (const std::string& name : *names) {
      auto uuid = get_or_create_collection_uuid(*session, db, name);
      if (!uuid) return std::unexpected(std::move(uuid.error()));
      uuids.push_back(std::move(*uuid));
    }
  }
  for (const std::string& name : *names) {
    if (auto removed = remove_collection_row(*session, db, name); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
  }
  if (logging) {
    std::vector<core::Document> entries;
    for (std::size_t i = 0; i < names->size(); ++i) {
      entries.push_back(drop_entry(db, (*names)[i], uuids[i]));
    }
    entries.push_back(drop_database_entry(db));
    if (auto logged = append_command_entries(storage, *session, std::move(entries)); !logged) {
      return std::unexpected(std::move(logged.error()));
    }
  }
  for (const std::string& name : *names) {
    if (auto purged = purge_collection_data(*session, db, name); !purged) {
      return std::unexpected(std::move(purged.error()));
    }
  }
  return {};
}

}  // namespace orvandel::storage
