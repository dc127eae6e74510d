// The collection catalog: one row per collection in
// table:orvandel_collections, key (database, collection), value the BSON of
// the collection's CollectionMeta (its options document plus the `uuid` the
// storage adds), written with `_id` first. A collection exists exactly when
// its row exists; an empty stored value reads as the empty document.
//
// CollectionMeta keeps its keys in order: merging options replaces a
// present key's value in place and appends a new key; nothing is ever
// removed. The storage reads only `uuid` (binary, exactly 16 bytes, any
// subtype), `capped` (boolean), `size`/`max` (capped limits),
// `timeseries` (presence) and `changeStreamPreAndPostImages.enabled`.
//
// Collection UUIDs are made on first need (explicit creation while the oplog
// is written, collection_uuid, coll_mod, or any oplog entry that needs a
// `ui`): bytes 0-11 are a fresh ObjectId with the RFC 4122 version-4 and
// variant bits set in bytes 6 and 8, bytes 12-15 the seconds of a second
// ObjectId. They are unique through the ObjectIds' process-unique bytes and
// counters, not random.
//
// `local.oplog.rs` needs no row: while the oplog is written, its options and
// cappedness are answered from the oplog settings, and "local" is listed as
// a database.
//
// Row operations run on the caller's session (inside its transaction when it
// has one) and take no lock; their callers hold the collection's lock. The
// writers note each change in the catalog scope they are given
// (catalog_cache.hpp), which the calling operation opened.
// Handle operations open their own session. create_collection_with_options,
// set_collection_options and coll_mod hold the DDL mutex, then the
// collection's lock, and run as one transaction (their oplog entry
// included), so a failure or a crash leaves nothing of them;
// collection_uuid takes only the collection's lock, and only when it has to
// create something, writing row by row; the readers take no lock.
//
// The handle operations described here are declared in api.hpp, the two
// that write an oplog entry in ddl/collections.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/catalog_cache.hpp"
#include "storage/common/errors.hpp"
#include "storage/common/may_block.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

class Storage;

using CollectionMeta = core::Document;

inline constexpr std::string_view kOplogCollectionDb = "local";
inline constexpr std::string_view kOplogCollectionName = "oplog.rs";
// The byte size reported for local.oplog.rs per allowed entry.
inline constexpr std::int64_t kOplogCollectionBytesPerEntry = 16384;

// --- rows, on the caller's session -----------------------------------------

// The row's document; none when the collection has no row.
Result<std::optional<CollectionMeta>> get_collection_meta(wt::WtSession& session,
                                                          std::string_view db,
                                                          std::string_view coll);
// Writes (or replaces) the row.
Result<void> put_collection_meta(wt::WtSession& session, CatalogChangeScope& catalog_scope,
                                 std::string_view db, std::string_view coll,
                                 const CollectionMeta& meta);
// Removes the row; no row is no error.
Result<void> remove_collection_row(wt::WtSession& session, CatalogChangeScope& catalog_scope,
                                   std::string_view db, std::string_view coll);
Result<bool> collection_row_exists(wt::WtSession& session, std::string_view db,
                                   std::string_view coll);

// The implicit creation: when the row is missing, tells the hook (a table's
// creation takes WiredTiger's schema lock and writes files: long work), then
// writes the row (empty options) and creates the collection's document shard
// table. No UUID, no oplog entry. A row that exists is left alone (its shard
// table too), and the hook is not called. A name with an unfinished drop or
// rename is refused (pending_ddl_error).
Result<void> ensure_collection(wt::WtSession& session, CatalogChangeScope& catalog_scope,
                               std::string_view db, std::string_view coll, bool data_nonlogged,
                               MayBlockHook& may_block);

// The row's `uuid` when it is binary data of exactly 16 bytes.
std::optional<core::Bytes> meta_uuid(const CollectionMeta& meta);
// A new collection UUID (see the file comment).
core::Bytes new_collection_uuid();
// The row's UUID, made and stored (as binary subtype 4, replacing a `uuid`
// of another form in place) when it has none. A missing row is created
// holding only {uuid}, without a shard table.
Result<core::Bytes> get_or_create_collection_uuid(wt::WtSession& session,
                                                  CatalogChangeScope& catalog_scope,
                                                  std::string_view db, std::string_view coll);
// True when the row holds the key `timeseries`; false without a row.
Result<bool> is_timeseries_collection(wt::WtSession& session, std::string_view db,
                                      std::string_view coll);

// "db.coll", as a rename entry and the messages name a namespace.
std::string namespace_text(std::string_view db, std::string_view coll);

// Inserts every field of `options` into `meta` in order (the merge rule).
void merge_collection_options(CollectionMeta& meta, const core::Document& options);

}  // namespace orvandel::storage
