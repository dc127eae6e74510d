// The catalog operations of the storage handle (see catalog.hpp).
#include "storage/ddl/collections.hpp"

#include <limits>
#include <mutex>
#include <set>

#include "core/numeric.hpp"
#include "storage/common/admitted_commit.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/key_range.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/table_access.hpp"
#include "storage/common/tables.hpp"
#include "storage/ddl/pending.hpp"
#include "storage/oplog/append.hpp"
#include "storage/oplog/entries.hpp"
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
Result<void> append_command(WriteAttempt& attempt, std::string_view db, const core::Bytes& uuid,
                            core::Document o) {
  // The list holds a single entry, and OplogPreImages is built with the same count, 1. An error
  // from the append goes back through the caller's body, which makes the transaction fail along
  // with the catalog change.
  std::vector<core::Document> entries;
  entries.push_back(oplog_entry_doc("c", command_ns(db), uuid, std::move(o)));
  ORV_TRY(append_oplog_doc(attempt.oplog(), attempt.session(), std::move(entries),
                           OplogPreImages(1)));
  return {};
}

// Creates the collection when missing (no oplog entry) and merges the
// options into its row; the caller holds the DDL mutex and the collection's
// lock.
Result<void> merge_options_locked(WriteAttempt& attempt, std::string_view db,
                                  std::string_view coll, const core::Document& options) {
  Storage& storage = attempt.storage();
  wt::WtSession& session = attempt.session();
  CatalogChangeScope& catalog_scope = attempt.catalog_scope();
  // Only the DDL mutex is asserted. That the collection's lock is held as well rests on the caller
  // having come through under_catalog_locks.
  storage.ddl_mutex.assert_held("the DDL mutex");
  ORV_TRY(ensure_collection(session, catalog_scope, db, coll, storage.data_nonlogged_effective));
  // Read after the collection is ensured, so that the merge starts from the row as this
  // transaction has left it. What is already stored there, such as the UUID, is the base that the
  // new options are merged into.
  auto meta = ORV_TRY(get_collection_meta(session, db, coll));
  CollectionMeta merged = meta.value_or(CollectionMeta());
  merge_collection_options(merged, options);
  return put_collection_meta(session, catalog_scope, db, coll, merged);
}

// Steps 3 to 10 of the creation; the caller holds both locks.
Result<bool> create_locked(WriteAttempt& attempt, std::string_view db, std::string_view coll,
                           const core::Document& options) {
  Storage& storage = attempt.storage();
  wt::WtSession& session = attempt.session();
  storage.ddl_mutex.assert_held("the DDL mutex");
  // This must come before either branch below: both ensure the row, so a later check would find it
  // every time and the answer could never be true.
  auto exists = ORV_TRY(collection_row_exists(session, db, coll));
  if (exists) return false;
  // Both branches leave the collection in place. Without options the plain ensure is enough, and
  // the reading and rewriting of the metadata is spared.
  ORV_TRY(options.empty() ? ensure_collection(session, attempt.catalog_scope(), db, coll,
                                              storage.data_nonlogged_effective)
                          : merge_options_locked(attempt, db, coll, options));
  // While the oplog is off, no UUID is assigned here. collection_uuid gives the collection one
  // when it is first asked for.
  if (!attempt.oplog().writes()) return true;

  // A `uuid` option of 16 binary bytes is kept as the collection's UUID here.
  auto uuid = ORV_TRY(get_or_create_collection_uuid(session, attempt.catalog_scope(), db, coll));
  core::Document o;
  // The command's name goes in first, because a command document is recognised by its first field.
  // The options follow it.
  o.append("create", coll);
  merge_collection_options(o, options);
  o.insert("idIndex", id_index_spec());
  ORV_TRY(append_command(attempt, db, uuid, std::move(o)));
  return true;
}

// Runs `body(attempt)` as one transaction (run_write_frame_held), holding the
// DDL mutex, then the collection's lock (the storage's lock order), once any
// drop or rename left pending is finished (so that the name is free to
// create). A failure or a crash leaves nothing of the body.
template <class Body>
auto under_catalog_locks(Storage& storage, std::string_view operation, std::string_view db,
                         std::string_view coll, Body&& body)
    -> decltype(body(std::declval<WriteAttempt&>())) {
  using Answer = decltype(body(std::declval<WriteAttempt&>()));
  // A plain lock that announces no wait, since no hook reaches this function. Callers that have
  // one call before_blocking themselves before they come here.
  std::scoped_lock ddl(storage.ddl_mutex);
  // Runs under the DDL mutex but before the collection's lock is taken. If the pending work cannot
  // be finished, its error is returned and the body never runs.
  ORV_TRY(finish_pending_ddl(storage, WriteClass::Call));
  // The shared pointer keeps the lock object alive while `guard` refers to it. It is declared
  // first so that the guard unlocks before this reference is given up.
  std::shared_ptr<CollectionLock> lock = storage.collection_lock(db, coll);
  std::scoped_lock guard(*lock);
  // The frame's callback can only return Result<void>, so the body's own answer is carried out
  // through this variable. emplace replaces an earlier answer, so if the body runs more than once,
  // the last run counts.
  std::optional<Answer> answer;
  ORV_TRY(run_write_frame_held(storage, operation, [&](WriteAttempt& attempt) -> Result<void> {
    answer.emplace(body(attempt));
    // The error is handed to the frame as well, so that it sees the failure and does not commit
    // what the body wrote before it.
    if (!*answer) return std::unexpected(answer->error());
    return {};
  }));
  // Reached only when the frame succeeded, which means that its callback ran and filled the
  // optional.
  return std::move(*answer);
}

}  // namespace

Result<bool> create_collection_with_options(Storage& storage, std::string_view db,
                                            std::string_view coll,
                                            const core::Document& options) {
  return under_catalog_locks(storage, "create_collection", db, coll,
                             [&](WriteAttempt& attempt) -> Result<bool> {
                               return create_locked(attempt, db, coll, options);
                             });
}

Result<bool> create_collection(Storage& storage, std::string_view db, std::string_view coll,
                               MayBlockHook& may_block) {
  // Called without first trying the locks, because under_catalog_locks takes them without telling
  // the hook.
  may_block.before_blocking();
  return create_collection_with_options(storage, db, coll, core::Document());
}

Result<bool> collection_exists(Storage& storage, std::string_view db, std::string_view coll,
                               MayBlockHook& /*may_block*/) {
  // Reads without the DDL mutex or the collection's lock, so it does not wait for a creation in
  // progress. The answer can be out of date by the time the caller uses it.
  auto session = ORV_TRY(open_session(storage));
  return collection_row_exists(session, db, coll);
}

Result<core::Document> get_collection_options(Storage& storage, std::string_view db,
                                              std::string_view coll, MayBlockHook& /*may_block*/) {
  // The oplog's options are not read from the catalog but made up from the pruner's current cap,
  // so a changed cap shows at the next call.
  if (is_oplog_collection(storage, db, coll)) {
    std::uint64_t max_entries = storage.runtime->pruner.max_entries.load();
    // Saturated: a cap beyond the 64-bit signed range reports the largest.
    auto max = core::saturating_narrow<std::int64_t>(max_entries);
    core::Document options;
    options.append("capped", true);
    // The multiplication saturates too: when `max` times the bytes per entry passes the 64-bit
    // signed range, the size stays at the largest value instead of wrapping to a negative one.
    options.append("size", core::saturating_mul<std::int64_t>(max, kOplogCollectionBytesPerEntry));
    options.append("max", max);
    return options;
  }
  auto session = ORV_TRY(open_session(storage));
  auto meta = ORV_TRY(get_collection_meta(session, db, coll));
  // A collection without a row answers an empty document, not an error. Otherwise the stored
  // metadata is returned whole, including the UUID if it has one.
  return meta.value_or(core::Document());
}

Result<void> set_collection_options(Storage& storage, std::string_view db, std::string_view coll,
                                    const core::Document& options, MayBlockHook& may_block) {
  may_block.before_blocking();
  // Creates the collection if it is missing, and appends no oplog entry in either case. coll_mod
  // makes the same change and logs it.
  return under_catalog_locks(storage, "set_collection_options", db, coll,
                             [&](WriteAttempt& attempt) {
                               return merge_options_locked(attempt, db, coll, options);
                             });
}

Result<void> coll_mod(Storage& storage, std::string_view db, std::string_view coll,
                      const core::Document& options) {
  auto body = [&](WriteAttempt& attempt) -> Result<void> {
    // The row changes first and the entry follows in the same transaction, so neither is committed
    // without the other.
    ORV_TRY(merge_options_locked(attempt, db, coll, options));
    if (!attempt.oplog().writes()) return {};
    auto uuid = ORV_TRY(
        get_or_create_collection_uuid(attempt.session(), attempt.catalog_scope(), db, coll));
    core::Document o;
    o.append("collMod", coll);
    // The entry carries the options of this call, not the merged row: with {capped: true} stored
    // and {size: 10} passed, it logs the size alone.
    merge_collection_options(o, options);
    return append_command(attempt, db, uuid, std::move(o));
  };
  return under_catalog_locks(storage, "coll_mod", db, coll, body);
}

Result<bool> collection_is_capped(Storage& storage, std::string_view db, std::string_view coll,
                                  MayBlockHook& /*may_block*/) {
  if (is_oplog_collection(storage, db, coll)) return true;
  auto session = ORV_TRY(open_session(storage));
  auto meta = ORV_TRY(get_collection_meta(session, db, coll));
  if (!meta) return false;
  const core::Value* capped = meta->get("capped");
  // Only a boolean true counts. A missing field, or a number such as capped: 1, answers false.
  const bool* flag = capped ? capped->get_if<bool>() : nullptr;
  return flag != nullptr && *flag;
}

Result<core::Bytes> collection_uuid(Storage& storage, std::string_view db, std::string_view coll,
                                    MayBlockHook& may_block) {
  CatalogChangeScope catalog_scope(storage.catalog_cache);
  auto session = ORV_TRY(open_session(storage));
  // The first look takes no lock. A collection that already has a UUID is answered from here
  // without waiting or writing.
  auto meta = ORV_TRY(get_collection_meta(session, db, coll));
  if (meta) {
    if (auto uuid = meta_uuid(*meta)) return *uuid;
  }
  // Two callers may both have found no UUID above. The lock lets them through one at a time, and
  // the get-or-create below then finds the UUID that the first one stored.
  std::shared_ptr<CollectionLock> lock = storage.collection_lock(db, coll);
  auto guard = lock_announcing_wait(*lock, may_block);
  return run_admitted_transaction(
      storage.runtime->disk_space, session, WriteClass::Call, [&]() -> Result<core::Bytes> {
        // Asking for the UUID of a collection that does not exist creates it, in the same
        // transaction as the UUID. No oplog entry is appended for such a creation.
        ORV_TRY(ensure_collection(session, catalog_scope, db, coll,
                                  storage.data_nonlogged_effective));
        return get_or_create_collection_uuid(session, catalog_scope, db, coll);
      });
}

Result<std::vector<std::string>> list_collections(Storage& storage, std::string_view db,
                                                  MayBlockHook& /*may_block*/) {
  auto session = ORV_TRY(open_session(storage));
  auto cursor = ORV_TRY(session.open_cursor(kCollectionsTable));
  ORV_TRY(cursor.set_key_ss(db, ""));
  std::vector<std::string> names;
  ORV_TRY(walk_at_or_after(cursor, [&](wt::WtCursor& row) -> Result<bool> {
    auto key = ORV_TRY(row.get_key_ss());
    // Rows are ordered by database first, so the first row of another one ends the walk. With (a,
    // x), (b, y), (b, z), (c, w), listing b gives y and z and stops at c.
    if (std::get<0>(key) != db) return false;
    names.push_back(std::move(std::get<1>(key)));
    return true;
  }));
  return names;
}

Result<std::vector<std::string>> list_databases(Storage& storage, MayBlockHook& /*may_block*/) {
  auto session = ORV_TRY(open_session(storage));
  auto cursor = ORV_TRY(session.open_cursor(kCollectionsTable));
  // The catalog has one row per collection, so a database turns up once for each of them. The set
  // keeps one copy and gives the sorted order of the answer.
  std::set<std::string> databases;
  ORV_TRY(for_each_row(cursor, [&](wt::WtCursor& row) -> Result<bool> {
    auto key = ORV_TRY(row.get_key_ss());
    databases.insert(std::move(std::get<0>(key)));
    return true;
  }));
  // The oplog's database is listed while the oplog is written, even if it has no catalog row. If
  // the walk has already found it, the set stays as it is.
  if (storage.write_oplog.load()) databases.emplace(kOplogCollectionDb);
  return std::vector<std::string>(databases.begin(), databases.end());
}

}  // namespace orvandel::storage
