// The storage's public interface: every operation the Python layer calls,
// grouped as the module's methods are. Everything else in storage/ is its
// inside; the files named in the comments hold the details.
//
// The handle. open_storage opens one WiredTiger home and answers a
// StorageHandle; releasing the handle runs the close sequence
// (recovery/close.cpp): it stops the background threads, writes the oplog
// counters to their meta row and takes a final checkpoint when the
// durability mode asks for one. The close never fails (each failed step is
// one "orvandel-storage: " line on standard error) and must not overlap any
// call on the handle. A home is open at most once per process.
//
// A WiredTiger panic is final for the handle: every later call fails at once
// with the panic's error (panic_error), and the close, once it sees the
// panic, writes nothing, waits for no thread, and leaves the home as it is
// for WiredTiger's recovery at the next open. A handle that the disk guard
// stopped (disk_space.hpp: where going on after a refused write would show a
// state that never existed) refuses every call the same way
// (refusal_error), but closes as usual.
//
// Fork. A handle belongs to the process that opened it. In a child forked
// while it was open, every call is refused at once (opened_in_this_process,
// checked before any lock is taken or WiredTiger is reached: a lock another
// thread held at the fork stays held in the child; the error is
// fork_refusal's), releasing it touches nothing
// and frees nothing (its state is left to the child's end), and an open of
// its home fails with the same error (OpenedBeforeFork). The opener's handle
// goes on as before.
//
// Threads. Any number of threads may call the operations on one handle at
// once, from any thread: each takes the locks it needs, and a read sees one
// snapshot (collection_reads.hpp). Every read of the catalog held in memory
// and every write of catalog rows goes through a catalog scope
// (CatalogChangeScope, catalog_cache.hpp) opened before the transaction it
// serves and passed down: a write frame attempt's own, or one the operation
// makes for its work outside a frame.
//
// The hook. Every operation takes its caller's MayBlockHook (may_block.hpp)
// as its last argument and calls it before it waits for a lock or a
// condition that another thread holds, before long work, and before any
// step into WiredTiger while its cache is pressed; the Python layer gives up
// the interpreter lock in it. Without one (the default), the
// operation tells nobody: for the handle's own threads and the C++ tests.
//
// Locks: the order they are taken in is stated once, in locks.hpp. "The DDL
// mutex" serialises catalog, index, user, role and profiler changes and the
// stable checkpoints; "the collection's lock" is the write lock of one
// (database, collection).
//
// Errors. Every operation answers Result<T> (errors.hpp); nothing is thrown
// across it. Wt is a WiredTiger failure, WriteConflict a WT_ROLLBACK of an
// operation that does not retry (the document writes retry and never answer
// it); these two are possible wherever WiredTiger is reached and are not
// repeated below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/api_types.hpp"
#include "storage/common/document_list.hpp"
#include "storage/common/errors.hpp"
#include "storage/common/may_block.hpp"

namespace orvandel::storage {

// --- the handle --------------------------------------------------------------

// Refuses a home with a NUL byte inside (Wt, the binding's argument error
// 22) and then one that is not an existing directory (Internal), both before
// WiredTiger sees it; settles the configuration from `options` and the
// environment, opens the connection, creates the fixed tables, refuses homes
// written in an older on-disk format, migrates the legacy document table,
// loads the oplog state and decides the durability modes (recovery/open.cpp).
Result<StorageHandle> open_storage(std::string_view home, StorageOptions options,
                                   MayBlockHook& may_block = ignore_blocking());

// Once WiredTiger has panicked, the panic's error, which every later call
// returns; none while the connection lives. Lock-free.
std::optional<StorageError> panic_error(const Storage& storage);
// The error every call fails with at once, whatever it is: the panic's, or
// the full disk's once the disk guard has stopped the handle (disk_space.hpp);
// none before either. Lock-free until then.
std::optional<StorageError> refusal_error(const Storage& storage);

// Whether the handle was opened by this process rather than copied into it by
// fork. One atomic load.
bool opened_in_this_process(const Storage& storage);
// OpenedBeforeFork, naming the process that opened the handle: the answer
// to every call where opened_in_this_process is false. Takes no lock.
StorageError fork_refusal(const Storage& storage);

// --- documents (byid.hpp, document_store.hpp, query/find.hpp) -----------------

// Inserts one document (its declared length read, `_id` first, a fresh
// ObjectId `_id` when it has none) with its index entries and "i" entry, in
// the write frame under the collection's lock, creating the collection when
// missing. The stored id_key (with a 10-byte suffix in a timeseries
// collection). Bson, UnsupportedId, DocumentTooLarge, DuplicateId,
// DuplicateKey, UnsupportedValue, QueryUnsupported.
Result<core::Bytes> insert_one(Storage& storage, std::string_view db, std::string_view coll,
                               std::string_view doc_bytes,
                               MayBlockHook& may_block = ignore_blocking());
// The stored bytes of the document whose `_id` is `id`, or none.
// UnsupportedId for an `id` without a key encoding. No lock; one snapshot.
Result<std::optional<core::Bytes>> find_by_id(Storage& storage, std::string_view db,
                                              std::string_view coll, const core::Value& id,
                                              MayBlockHook& may_block = ignore_blocking());
// Replaces the document at `id` (the new document's `_id` forced to `id`), in
// the write frame under the collection's lock, with a "u" entry; false when
// there is no such document. UnsupportedId, Bson, DocumentTooLarge,
// DuplicateKey, UnsupportedValue.
Result<bool> replace_by_id(Storage& storage, std::string_view db, std::string_view coll,
                           const core::Value& id, std::string_view doc_bytes,
                           MayBlockHook& may_block = ignore_blocking());
// Removes the document at `id` with its index entries and a "d" entry, in the
// write frame under the collection's lock; false when there is none.
// UnsupportedId.
Result<bool> delete_by_id(Storage& storage, std::string_view db, std::string_view coll,
                          const core::Value& id, MayBlockHook& may_block = ignore_blocking());

// Every document of the collection in natural (RecordId) order. No lock; own
// session.
Result<std::vector<core::Bytes>> scan_collection(Storage& storage, std::string_view db,
                                                 std::string_view coll,
                                                 MayBlockHook& may_block = ignore_blocking());
// (id_key, document) pairs in RecordId order; with `after`, only those whose
// id_key is bytewise greater than it (order kept, nothing sorted). No lock;
// own session.
Result<std::vector<std::pair<core::Bytes, core::Bytes>>> scan_docs_after_id_key(
    Storage& storage, std::string_view db, std::string_view coll,
    std::optional<std::string_view> after, MayBlockHook& may_block = ignore_blocking());

// The documents matching `filter`, in the order of `sort` when given (equal
// sort values keep RecordId order), read through the hinted index when
// given (in its key order); local.oplog.rs is answered from the oplog while
// it is written. The whole result or an error: QueryUnsupported for a stored
// document that is not BSON or a construct the matcher cannot evaluate,
// BadHint for a hint no index answers, UnsupportedValue for a sort value
// without a sort key. No lock; own session, one snapshot.
Result<DocumentList> find_documents(Storage& storage, std::string_view db, std::string_view coll,
                                    const core::Document& filter, const core::Document* sort,
                                    const HintSpec* hint,
                                    MayBlockHook& may_block = ignore_blocking());
// The number of documents find_documents would return without sort or hint
// (the whole collection for an empty filter). As find_documents.
Result<std::uint64_t> count_matching(Storage& storage, std::string_view db, std::string_view coll,
                                     const core::Document& filter,
                                     MayBlockHook& may_block = ignore_blocking());
// The plan find_documents would use for `filter` (query/explain.hpp).
// UnsupportedId for an `_id` value without a sort key. A filter value that an
// index route cannot encode fails the find itself; explain reports the
// collection scan the caller then falls back to. Reads only catalogs; no
// lock; own session.
Result<QueryPlan> explain_plan(Storage& storage, std::string_view db, std::string_view coll,
                               const core::Document& filter,
                               MayBlockHook& may_block = ignore_blocking());
// {kind: "COLLSCAN"} or {kind: "IXSCAN", index_name, key_pattern, direction}.
// Pure.
core::Document explain_document(const QueryPlan& plan);

// --- collections (catalog.hpp, ddl/) -----------------------------------------

Result<bool> collection_exists(Storage& storage, std::string_view db, std::string_view coll,
                               MayBlockHook& may_block = ignore_blocking());
// Creates the collection when it has no catalog row (true) and, while the
// oplog is written, gives it a UUID and appends its "c" create entry; an
// existing collection answers false. Holds the DDL mutex, then the
// collection's lock; one transaction.
Result<bool> create_collection(Storage& storage, std::string_view db, std::string_view coll,
                               MayBlockHook& may_block = ignore_blocking());

// Drop and rename: each holds the DDL mutex for its whole run, first
// finishes any drop or rename left pending (ddl/pending.hpp), then takes the
// locks of the collections it touches. It commits in one transaction (the
// catalog rows, a pending row recording the rows left to remove or move,
// its "c" entries while the oplog is written): from that commit on it has
// happened, and a crash leaves the rest to the next open; the rows then go,
// or move, in batches (ddl/namespace_rows.hpp).

// True when the collection had a catalog row. Rows stored under the name
// without one are removed as well (false, no entry).
Result<bool> drop_collection(Storage& storage, std::string_view db, std::string_view coll,
                             MayBlockHook& may_block = ignore_blocking());
// Drops every collection the catalog lists for `db` (in name order), then
// logs one drop entry per collection and a final {dropDatabase: 1}.
Result<void> drop_database(Storage& storage, std::string_view db,
                           MayBlockHook& may_block = ignore_blocking());
// (true, none) on success and when source and target are the same existing
// namespace; (false, message) when the source does not exist or the target
// exists and `drop_target` is false. Every row moves byte for byte (documents
// keep their RecordIds); the target keeps every option of the source but its
// uuid.
Result<RenameOutcome> rename_collection(Storage& storage, std::string_view src_db,
                                        std::string_view src_coll, std::string_view dst_db,
                                        std::string_view dst_coll, bool drop_target,
                                        MayBlockHook& may_block = ignore_blocking());

// `capped` when it is a boolean; false otherwise or without a row; true for
// local.oplog.rs while the oplog is written. No lock.
Result<bool> collection_is_capped(Storage& storage, std::string_view db, std::string_view coll,
                                  MayBlockHook& may_block = ignore_blocking());
// The collection names of `db` in ascending byte order. No lock.
Result<std::vector<std::string>> list_collections(Storage& storage, std::string_view db,
                                                  MayBlockHook& may_block = ignore_blocking());
// The database names that have rows, plus "local" while the oplog is
// written; ascending byte order, each once. No lock.
Result<std::vector<std::string>> list_databases(Storage& storage,
                                                MayBlockHook& may_block = ignore_blocking());
// The stored options document, `uuid` included; the empty document without
// a row; for local.oplog.rs while the oplog is written
// {capped: true, size: max_entries * 16384, max: max_entries} (64-bit
// integers, saturated at the largest one). No lock.
Result<core::Document> get_collection_options(Storage& storage, std::string_view db,
                                              std::string_view coll,
                                              MayBlockHook& may_block = ignore_blocking());
// Creates the collection when missing and merges the options into its row
// (a present key replaced in place, a new one appended); no oplog entry.
// Holds the DDL mutex, then the collection's lock; one transaction.
Result<void> set_collection_options(Storage& storage, std::string_view db, std::string_view coll,
                                    const core::Document& options,
                                    MayBlockHook& may_block = ignore_blocking());
// The sum of the collection's document lengths (frames not counted). No
// lock; own session.
Result<std::int64_t> collection_data_size(Storage& storage, std::string_view db,
                                          std::string_view coll,
                                          MayBlockHook& may_block = ignore_blocking());
// The collection's 16 UUID bytes; a missing collection is created (no oplog
// entry) and a missing UUID made. Takes the collection's lock only when it
// has to create something.
Result<core::Bytes> collection_uuid(Storage& storage, std::string_view db, std::string_view coll,
                                    MayBlockHook& may_block = ignore_blocking());

// --- indexes (index/) --------------------------------------------------------

// Creates index `name` over `key_pattern`, building the entries of the
// documents stored (unique keys enforced) and then writing its catalog row,
// and logs a createIndexes entry while the oplog is written; the collection
// is created when missing. True when created; false for "_id_" and for an
// existing index of that name with an equal key pattern and the same compared
// options. CreateIndexUnsupported, IndexOptionsConflict,
// IndexKeySpecsConflict, DuplicateKey, UnsupportedValue; a refused build
// leaves no index rows. Holds the DDL mutex, then the collection's lock.
Result<bool> create_index(Storage& storage, std::string_view db, std::string_view coll,
                          std::string_view name, const core::Document& key_pattern,
                          const core::Document& options,
                          MayBlockHook& may_block = ignore_blocking());
// {v: 2, key, name, then every stored option} per index, the implicit _id_
// index included, sorted by name; empty when the collection does not exist.
// No lock; own session.
Result<std::vector<core::Document>> list_indexes(Storage& storage, std::string_view db,
                                                 std::string_view coll,
                                                 MayBlockHook& may_block = ignore_blocking());
// Drops a secondary index (its catalog row, every entry, a dropIndexes
// entry); true when it existed, false for "_id_" and unknown names. Holds the
// DDL mutex, then the collection's lock. The catalog row and the entry
// commit first, then the index entries in batches, so entries removed before
// a failure stay removed; a batch refused by the disk guard stops the
// handle, and DiskFull says the drop is committed (ddl/pending.hpp,
// finish_committed).
Result<bool> drop_index(Storage& storage, std::string_view db, std::string_view coll,
                        std::string_view name, MayBlockHook& may_block = ignore_blocking());
// drop_index for every secondary index; their number.
Result<std::uint64_t> drop_all_indexes(Storage& storage, std::string_view db, std::string_view coll,
                                       MayBlockHook& may_block = ignore_blocking());
// Index name -> Int64 bytes of its keys: "_id_" first (when there are
// documents), then each index with entries. No lock; one snapshot.
Result<core::Document> index_sizes(Storage& storage, std::string_view db, std::string_view coll,
                                   MayBlockHook& may_block = ignore_blocking());

// --- writes: many documents at once (write/) ---------------------------------
//
// Each runs in one transaction of the write frame (write/frame.hpp) under the
// collection's lock, retried on write conflicts: it takes effect completely
// or not at all, and its oplog entries go out in one append.

// Inserts the documents in order; a unique-index clash, a duplicate `_id`
// (code 11000) and a document over 16777216 bytes (code 10334) are
// write-error documents {index, code, errmsg, keyPattern?, keyValue?} in the
// result, not failures; an ordered batch stops at its first. Any other
// failure (Bson, UnsupportedId) leaves nothing of the call. The collection is
// created when missing; a capped one is trimmed after the batch.
Result<InsertResult> insert(Storage& storage, std::string_view db, std::string_view coll,
                            const std::vector<core::Bytes>& docs, bool ordered,
                            MayBlockHook& may_block = ignore_blocking());
// Applies `update` (a replacement or operators) to the first, or every
// (`multi`), matching document, or with `upsert` inserts one seeded from the
// filter when none matched. The collection is created when missing.
// ImmutableField, DuplicateKey, DocumentTooLarge, DuplicateId, UnsupportedId,
// QueryUnsupported.
Result<UpdateResult> update_matching(Storage& storage, std::string_view db, std::string_view coll,
                                     const core::Document& filter, const core::Document& update,
                                     bool multi, bool upsert,
                                     MayBlockHook& may_block = ignore_blocking());
// {matched: Int64, modified: Int64, upserted_id?}. Pure.
core::Document update_result_document(const UpdateResult& result);
// Removes the matching documents, all (limit 0) or the first `limit`; their
// number. A missing collection answers 0 and is not created.
// QueryUnsupported, and nothing removed, for a filter the matcher cannot
// evaluate or stored bytes that are not a document.
Result<std::uint64_t> delete_matching(Storage& storage, std::string_view db, std::string_view coll,
                                      const core::Document& filter, std::uint64_t limit,
                                      MayBlockHook& may_block = ignore_blocking());

// --- oplog (oplog/) ----------------------------------------------------------
//
// Readers cut at the visible sequence: the highest number below which no
// entry can still appear (oplog/visibility.hpp). The oplog state mutex is
// held only briefly, never during table access.

// The next cluster time; the call consumes it, so the next entry appended
// gets a later one. Never fails.
Result<ClusterTime> current_cluster_time(Storage& storage,
                                         MayBlockHook& may_block = ignore_blocking());
// The visible entries numbered >= start_seq, at most `limit`; the empty list
// without opening a session when start_seq is above the visible sequence.
Result<OplogRead> read_oplog(Storage& storage, std::int64_t start_seq, std::uint64_t limit,
                             MayBlockHook& may_block = ignore_blocking());
// The lowest sequence number stored in any oplog table, 0 when none. A
// missing legacy table is an error (open creates it). Own session.
Result<std::int64_t> oplog_floor_seq(Storage& storage, MayBlockHook& may_block = ignore_blocking());
// Every number handed out, visible or not (next_seq - 1). Never fails.
Result<std::int64_t> oplog_tail_seq(Storage& storage, MayBlockHook& may_block = ignore_blocking());
// The visible sequence at once when it is above `after_seq`; otherwise after
// one wait of at most `timeout_ms` (a wake-up that did not move it returns it
// unchanged). Blocks its thread; a WiredTiger panic ends the wait within
// 100 ms with the panic's error.
Result<std::int64_t> wait_for_oplog(Storage& storage, std::int64_t after_seq,
                                    std::uint64_t timeout_ms,
                                    MayBlockHook& may_block = ignore_blocking());
// Wakes every wait_for_oplog. Never fails.
Result<void> notify_oplog_waiters(Storage& storage, MayBlockHook& may_block = ignore_blocking());
// The pre-image stored for entry `seq`; none without a row or for an empty
// value. Own session.
Result<std::optional<core::Bytes>> read_preimage(Storage& storage, std::int64_t seq,
                                                 MayBlockHook& may_block = ignore_blocking());
// Removes the oldest entries, with their pre-images, past the entry cap or
// the retention at `now` (seconds since the epoch; none reads the clock);
// their number (oplog/pruning.hpp). One prune at a time per handle; with the
// asynchronous oplog it first waits until every appended entry is written.
Result<std::int64_t> prune_oplog(Storage& storage, std::optional<std::int64_t> now,
                                 MayBlockHook& may_block = ignore_blocking());
// Appends a no-op entry {op: "n", ns: "", o: {msg: "periodic noop"}} under
// the DDL mutex; its number, or 0 while oplog writing is off.
Result<std::int64_t> emit_noop_heartbeat(Storage& storage,
                                         MayBlockHook& may_block = ignore_blocking());
// The first number whose entry's `ts` is at or after (secs, inc), or
// next_seq when none; answered once every number below it is visible,
// waiting in steps of at most 50 ms and 500 ms in all (after that, from the
// last pass).
Result<std::int64_t> find_seq_for_ts(Storage& storage, std::uint32_t secs, std::uint32_t inc,
                                     MayBlockHook& may_block = ignore_blocking());

// The run-time oplog settings (oplog/append.cpp, oplog/pruning.cpp):
// whether writes append oplog entries, the retention and the entry cap of
// pruning. Not stored across opens (every open writes the oplog, keeps 3600
// seconds and 100000 entries); the next write or prune uses the new value.
// Lock-free; never fail.
Result<void> set_enable_oplog(Storage& storage, bool on,
                              MayBlockHook& may_block = ignore_blocking());
Result<void> set_oplog_retention_seconds(Storage& storage, std::int64_t secs,
                                         MayBlockHook& may_block = ignore_blocking());
Result<void> set_oplog_max_entries(Storage& storage, std::uint64_t n,
                                   MayBlockHook& may_block = ignore_blocking());

// --- ttl (write/ttl.hpp) ------------------------------------------------------

// Removes the documents a TTL index declares expired at `now_millis`, with
// their index entries, in the write frame under the collection's lock,
// without oplog entries; their number. 0 for a missing collection or one
// without a TTL index. Bson, and nothing removed, for a stored document that
// does not decode.
Result<std::uint64_t> prune_ttl(Storage& storage, std::string_view db, std::string_view coll,
                                std::int64_t now_millis,
                                MayBlockHook& may_block = ignore_blocking());
// prune_ttl over every collection (listed under the DDL mutex, then pruned
// one by one without it); the sum. A collection that fails counts 0; fails
// when the catalog cannot be listed, and when the handle's writes are
// refused (DiskFull, saying how many documents were removed before, or the
// panic's error), which is no one collection's failure.
Result<std::uint64_t> prune_ttl_all_collections(Storage& storage, std::int64_t now_millis,
                                                MayBlockHook& may_block = ignore_blocking());

// --- auth: users and roles (auth.hpp) ----------------------------------------
//
// Opaque records, one per (database, name), stored as given. Each holds the
// DDL mutex for its whole run, readers included; a write commits by itself.

// Writes the record and answers true, unless it exists and `replace` is
// false: then nothing is written and the answer is false.
Result<bool> add_user(Storage& storage, std::string_view db, std::string_view username,
                      std::string_view record, bool replace,
                      MayBlockHook& may_block = ignore_blocking());
// The stored record; none for a missing row or an empty value.
Result<std::optional<core::Bytes>> get_user(Storage& storage, std::string_view db,
                                            std::string_view username,
                                            MayBlockHook& may_block = ignore_blocking());
// True when a record was removed.
Result<bool> drop_user(Storage& storage, std::string_view db, std::string_view username,
                       MayBlockHook& may_block = ignore_blocking());
// The records in (database, name) order, of `db` only when given, after
// passing over `skip` rows (empty ones included); at most `limit` (0 or
// above 1000 means 1000).
Result<std::vector<core::Bytes>> list_users(Storage& storage, std::optional<std::string_view> db,
                                            std::uint64_t skip, std::uint64_t limit,
                                            MayBlockHook& may_block = ignore_blocking());
// The same four for roles.
Result<bool> add_role(Storage& storage, std::string_view db, std::string_view name,
                      std::string_view record, bool replace,
                      MayBlockHook& may_block = ignore_blocking());
Result<std::optional<core::Bytes>> get_role(Storage& storage, std::string_view db,
                                            std::string_view name,
                                            MayBlockHook& may_block = ignore_blocking());
Result<bool> drop_role(Storage& storage, std::string_view db, std::string_view name,
                       MayBlockHook& may_block = ignore_blocking());
Result<std::vector<core::Bytes>> list_roles(Storage& storage, std::optional<std::string_view> db,
                                            std::uint64_t skip, std::uint64_t limit,
                                            MayBlockHook& may_block = ignore_blocking());

// --- auth: profiler settings (profile.hpp) -----------------------------------

// The size of a profile collection when the caller names none.
inline constexpr std::int64_t kDefaultProfileCollectionBytes = 10485760;

// The database's settings {level, slowms, sampleRate}, defaults where none
// are stored. Bson for a stored value that is not a document. No lock.
Result<core::Document> get_profile(Storage& storage, std::string_view db,
                                   MayBlockHook& may_block = ignore_blocking());
// Stores the settings, replacing earlier ones. Out-of-range values are
// BadHint, checked in this order, and nothing is written: a level other than
// 0, 1 or 2 ("level must be 0, 1, or 2"), a negative slowms ("slowms must be
// non-negative"), a sample rate outside [0, 1] or NaN ("sampleRate must be
// in [0, 1]"). Holds the DDL mutex around its one row write; no oplog entry.
Result<void> set_profile(Storage& storage, std::string_view db, std::int32_t level,
                         std::int32_t slowms, double sample_rate,
                         MayBlockHook& may_block = ignore_blocking());
// Creates (db, "system.profile") as a capped collection of `size_bytes` bytes
// when it does not exist; an existing one is left as it is, capped or not,
// whatever its size. Locks as create_collection and set_collection_options
// do.
Result<void> ensure_profile_collection(Storage& storage, std::string_view db,
                                       std::int64_t size_bytes,
                                       MayBlockHook& may_block = ignore_blocking());

}  // namespace orvandel::storage
