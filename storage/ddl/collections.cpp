// The catalog operations of the storage handle (see catalog.hpp).
#include "storage/ddl/collections.hpp"

#include <limits>
#include <mutex>
#include <set>

#include "core/numeric.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/key_range.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/table_access.hpp"
#include "storage/common/tables.hpp"
#include "storage/ddl/pending.hpp"
#include "storage/oplog/append.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/query/find.hpp"
#include "storage/write/frame.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// {v: 2, key: {_id: 1}, name: "_id_"}: the implicit index every creation logs.
core::Document id_index_spec() {
  core::Document key;
  key.append("_id", std::int32_t{1});
  core::Document spec;
  spec.append("v", std::int32_t{2});
  spec.append("key", std::move(key));
  spec.append("name", "_id_");
  return spec;
}

// Appends one "c" entry for the collection, without pre-image.
Result<void> append_command(Storage& storage, wt::WtSession& session, std::string_view db,
                            const core::Bytes& uuid, core::Document o) {
  std::vector<core::Document> entries;
  entries.push_back(oplog_entry_doc("c", command_ns(db), uuid, std::move(o)));
  auto appended = append_oplog_doc(storage, session, std::move(entries), OplogPreImages(1));
  if (!appended) return std::unexpected(std::move(appended.error()));
  return {};
}

// Creates the collection when missing (no oplog entry) and merges the
// options into its row; the caller holds the DDL mutex and the collection's
// lock.
Result<void> merge_options_locked(Storage& storage, wt::WtSession& session, std::string_view db,
                                  std::string_view coll, const core::Document& options) {
  storage.ddl_mutex.assert_held("the DDL mutex");
  if (auto ensured = ensure_collection(session, db, coll, storage.data_nonlogged_effective);
      !ensured) {
    return ensured;
  }
  auto meta = get_collection_meta(session, db, coll);
  if (!meta) return std::unexpected(std::move(meta.error()));
  CollectionMeta merged = meta->value_or(CollectionMeta());
  merge_collection_options(merged, options);
  return put_collection_meta(session, db, coll, merged);
}

// Steps 3 to 10 of the creation; the caller holds both locks.
Result<bool> create_locked(Storage& storage, wt::WtSession& session, std::string_view db,
                           std::string_view coll, const core::Document& options) {
  storage.ddl_mutex.assert_held("the DDL mutex");
  auto exists = collection_row_exists(session, db, coll);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (*exists) return false;
  auto made = options.empty()
                  ? ensure_collection(session, db, coll, storage.data_nonlogged_effective)
                  : merge_options_locked(storage, session, db, coll, options);
  if (!made) return std::unexpected(std::move(made.error()));
  if (!storage.write_oplog.load()) return true;

  // A `uuid` option of 16 binary bytes is kept as the collection's UUID here.
  auto uuid = get_or_create_collection_uuid(session, db, coll);
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  core::Document o;
  o.append("create", coll);
  merge_collection_options(o, options);
  o.insert("idIndex", id_index_spec());
  if (auto done = append_command(storage, session, db, *uuid, std::move(o)); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return true;
}

// Runs `body(session)` as one transaction (run_write_frame_held), holding the
// DDL mutex, then the collection's lock (the storage's lock order), once any
// drop or rename left pending is finished (so that the name is free to
// create). A failure or a crash leaves nothing of the body.
template <class Body>
auto under_catalog_locks(Storage& storage, std::string_view operation, std::string_view db,
                         std::string_view coll, Body&& body)
    -> decltype(body(std::declval<wt::WtSession&>())) {
  using Answer = decltype(body(std::declval<wt::WtSession&>()));
  std::scoped_lock ddl(storage.ddl_mutex);
  CatalogChangeScope catalog_scope(storage.catalog_cache);
  if (auto finished = finish_pending_ddl(storage); !finished) {
    return std::unexpected(std::move(finished.error()));
  }
  std::shared_ptr<std::mutex> lock = storage.collection_lock(db, coll);
  std::scoped_lock guard(*lock);
  std::optional<Answer> answer;
  auto done = run_write_frame_held(storage, operation, [&](wt::WtSession& session) -> Result<void> {
    answer.emplace(body(session));
    if (!*answer) return std::unexpected(answer->error());
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*answer);
}

}  // namespace

Result<bool> create_collection_with_options(Storage& storage, std::string_view db,
                                            std::string_view coll,
                                            const core::Document& options) {
  return under_catalog_locks(storage, "create_collection", db, coll,
                             [&](wt::WtSession& session) -> Result<bool> {
                               return create_locked(storage, session, db, coll, options);
                             });
}

Result<bool> create_collection(Storage& storage, std::string_view db, std::string_view coll) {
  return create_collection_with_options(storage, db, coll, core::Document());
}

Result<bool> collection_exists(Storage& storage, std::string_view db, std::string_view coll) {
  auto session = open_session(storage);
  if (!session) return std::unexpected(std::move(session.error()));
  return collection_row_exists(*session, db, coll);
}

Result<core::Document> get_collection_options(Storage& storage, std::string_view db,
                                              std::string_view coll) {
  if (is_oplog_collection(storage, db, coll)) {
    std::uint64_t max_entries = storage.oplog_pruner->max_entries.load();
    // Saturated: a cap beyond the 64-bit signed range reports the largest.
    auto max = core::saturating_narrow<std::int64_t>(max_entries);
    core::Document options;
    options.append("capped", true);
    options.append("size", core::saturating_mul<std::int64_t>(max, kOplogCollectionBytesPerEntry));
    options.append("max", max);
    return options;
  }
  auto session = open_session(storage);
  if (!session) return std::unexpected(std::move(session.error()));
  auto meta = get_collection_meta(*session, db, coll);
  if (!meta) return std::unexpected(std::move(meta.error()));
  return meta->value_or(core::Document());
}

Result<void> set_collection_options(Storage& storage, std::string_view db,
                                    std::string_view coll, const core::Document& options) {
  return under_catalog_locks(storage, "set_collection_options", db, coll,
                             [&](wt::WtSession& session) {
                               return merge_options_locked(storage, session, db, coll, options);
                             });
}

Result<void> coll_mod(Storage& storage, std::string_view db, std::string_view coll,
                      const core::Document& options) {
  auto body = [&](wt::WtSession& session) -> Result<void> {
    if (auto merged = merge_options_locked(storage, session, db, coll, options); !merged) {
      return merged;
    }
    if (!storage.write_oplog.load()) return {};
    auto uuid = get_or_create_collection_uuid(session, db, coll);
    if (!uuid) return std::unexpected(std::move(uuid.error()));
    core::Document o;
    o.append("collMod", coll);
    merge_collection_options(o, options);
    return append_command(storage, session, db, *uuid, std::move(o));
  };
  return under_catalog_locks(storage, "coll_mod", db, coll, body);
}

Result<bool> collection_is_capped(Storage& storage, std::string_view db, std::string_view coll) {
  if (is_oplog_collection(storage, db, coll)) return true;
  auto session = open_session(storage);
  if (!session) return std::unexpected(std::move(session.error()));
  auto meta = get_collection_meta(*session, db, coll);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (!*meta) return false;
  const core::Value* capped = (*meta)->get("capped");
  const bool* flag = capped ? capped->get_if<bool>() : nullptr;
  return flag != nullptr && *flag;
}

Result<core::Bytes> collection_uuid(Storage& storage, std::string_view db, std::string_view coll) {
  CatalogChangeScope catalog_scope(storage.catalog_cache);
  auto session = open_session(storage);
  if (!session) return std::unexpected(std::move(session.error()));
  auto meta = get_collection_meta(*session, db, coll);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (*meta) {
    if (auto uuid = meta_uuid(**meta)) return *uuid;
  }
  std::shared_ptr<std::mutex> lock = storage.collection_lock(db, coll);
  std::scoped_lock guard(*lock);
  if (auto ensured = ensure_collection(*session, db, coll, storage.data_nonlogged_effective);
      !ensured) {
    return std::unexpected(std::move(ensured.error()));
  }
  return get_or_create_collection_uuid(*session, db, coll);
}

Result<std::vector<std::string>> list_collections(Storage& storage, std::string_view db) {
  auto session = open_session(storage);
  if (!session) return std::unexpected(std::move(session.error()));
  auto cursor = session->open_cursor(kCollectionsTable);
  if (!cursor) return std::unexpected(StorageError::from_wt(cursor.error()));
  if (auto set = cursor->set_key_ss(db, ""); !set) {
    return std::unexpected(StorageError::from_wt(set.error()));
  }
  std::vector<std::string> names;
  auto walked = walk_at_or_after(*cursor, [&](wt::WtCursor& row) -> Result<bool> {
    auto key = row.get_key_ss();
    if (!key) return std::unexpected(StorageError::from_wt(key.error()));
    if (std::get<0>(*key) != db) return false;
    names.push_back(std::move(std::get<1>(*key)));
    return true;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return names;
}

Result<std::vector<std::string>> list_databases(Storage& storage) {
  auto session = open_session(storage);
  if (!session) return std::unexpected(std::move(session.error()));
  auto cursor = session->open_cursor(kCollectionsTable);
  if (!cursor) return std::unexpected(StorageError::from_wt(cursor.error()));
  std::set<std::string> databases;
  auto walked = for_each_row(*cursor, [&](wt::WtCursor& row) -> Result<bool> {
    auto key = row.get_key_ss();
    if (!key) return std::unexpected(StorageError::from_wt(key.error()));
    databases.insert(std::move(std::get<0>(*key)));
    return true;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (storage.write_oplog.load()) databases.emplace(kOplogCollectionDb);
  return std::vector<std::string>(databases.begin(), databases.end());
}

}  // namespace orvandel::storage
