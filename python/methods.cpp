// The method table of NativeStorage (methods.hpp says what a row holds).
#include "python/methods.hpp"

namespace orvandel::py {
namespace {

// Builds the row of a method taking positional and keyword arguments. The row keeps the pointers
// it is given, so name and doc must live as long as the table; string literals do. Doc has to
// begin with the method's own name and signature, then a line of two dashes and an empty line:
// CPython splits that head off as __text_signature__ and shows the rest as __doc__. The signature
// is for display, as in inspect.signature, and binds no arguments, so a default written there,
// such as limit=100 in list_users, takes effect only if the function applies it.
PyMethodDef with_keywords(const char* name, KeywordsMethod* function, const char* doc,
                          int extra_flags = 0) {
  // The row's field has type PyCFunction, which KeywordsMethod does not match; the step through
  // void (*)() quiets compilers that warn about casts between unlike function types. METH_KEYWORDS
  // makes CPython cast the pointer back and pass self, the positional tuple and the keyword
  // dictionary, which may be null when no keywords are given. Without that flag the function would
  // be called with too few arguments. Extra flags are combined by or: METH_STATIC on
  // open_with_config gives 0x1 | 0x2 | 0x20 = 0x23, so it is called without an instance and
  // receives a null self.
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)),
          METH_VARARGS | METH_KEYWORDS | extra_flags, doc};
}

// Builds the row of a method called with nothing but self, such as list_databases. CPython
// enforces this itself: given an argument, it raises TypeError before the function runs, so the
// function has nothing to sort or convert. A method that gains a parameter, even an optional one,
// has to move to with_keywords, and its function has to take that helper's type. Name and doc are
// kept by pointer here too, and doc needs the same signature head.
PyMethodDef without_arguments(const char* name, NoArgumentsMethod* function, const char* doc) {
  // No cast is needed because the function already fits the field, so the compiler rejects one of
  // another shape here. Such a function still takes two parameters, and CPython passes null as the
  // second. METH_NOARGS has to stand without METH_VARARGS or METH_KEYWORDS: CPython refuses that
  // mix with a SystemError when it makes the method object.
  return {name, function, METH_NOARGS, doc};
}

// One row per method, in the class's order.
PyMethodDef methods[] = {
    // opening, and the oplog's switches
    with_keywords("open_with_config", open_with_config,
                  "open_with_config(home, config)\n--\n\n"
                  "Open with an explicit WiredTiger config string.",
                  METH_STATIC),
    with_keywords("set_enable_oplog", set_enable_oplog, "set_enable_oplog($self, on)\n--\n\n"),
    with_keywords("set_oplog_retention_seconds", set_oplog_retention_seconds,
                  "set_oplog_retention_seconds($self, secs)\n--\n\n"),
    with_keywords("set_oplog_max_entries", set_oplog_max_entries,
                  "set_oplog_max_entries($self, n)\n--\n\n"),

    // documents, queries and multi-document writes
    with_keywords("insert_one", insert_one,
                  "insert_one($self, db, coll, doc_bytes)\n--\n\n"
                  "Insert one BSON-encoded document; returns its `id_key` bytes. Assigns an\n"
                  "`ObjectId` `_id` when absent; a duplicate `_id` raises `KeyError`."),
    with_keywords("insert", insert,
                  "insert($self, db, coll, docs, ordered=True)\n--\n\n"
                  "Batch insert (`docs` is a list of BSON byte strings). Returns\n"
                  "`(inserted, errors)` where `errors` is a list of BSON-encoded write-error\n"
                  "docs (`{index, code, errmsg, keyPattern?, keyValue?}`). `ordered` stops\n"
                  "at the first error."),
    with_keywords("find_by_id", find_by_id,
                  "find_by_id($self, db, coll, id_bytes)\n--\n\n"
                  "Fetch a document by `_id` (wrapped as `{\"v\": id}`). Returns its BSON\n"
                  "bytes or `None`."),
    with_keywords("scan_collection", scan_collection,
                  "scan_collection($self, db, coll)\n--\n\n"
                  "All documents of a collection in natural (`_id`) order, as BSON bytes."),
    with_keywords("replace_by_id", replace_by_id,
                  "replace_by_id($self, db, coll, id_bytes, new_doc_bytes)\n--\n\n"
                  "Replace the document at `_id` with `new_doc_bytes` (whose `_id` is forced\n"
                  "to the given id). Returns `False` if no such document."),
    with_keywords("delete_by_id", delete_by_id,
                  "delete_by_id($self, db, coll, id_bytes)\n--\n\n"
                  "Delete the document with the given `_id`. Returns `False` if absent."),
    with_keywords("find_matching", find_matching,
                  "find_matching($self, db, coll, filter_bytes)\n--\n\n"
                  "Documents matching `filter` (BSON), as a list of BSON-encoded docs."),
    with_keywords(
        "find_matching_with", find_matching_with,
        "find_matching_with($self, db, coll, filter_bytes, sort_bytes=None, hint_name=None, "
        "hint_key_spec=None)\n--\n\n"
        "`find_matching` with an optional `sort` (BSON) and `hint` (an index name\n"
        "or a BSON key-spec). Results come back ordered / index-routed per\n"
        "`find_matching_with`."),
    with_keywords("explain_plan", explain_plan,
                  "explain_plan($self, db, coll, filter_bytes)\n--\n\n"
                  "The plan `find_matching` would use for `filter`, as a\n"
                  "`{kind, index_name?, key_pattern?, direction?}` BSON document."),
    with_keywords("count_matching", count_matching,
                  "count_matching($self, db, coll, filter_bytes)\n--\n\n"
                  "Count documents matching `filter` (the whole collection when empty)."),
    with_keywords("update_matching", update_matching,
                  "update_matching($self, db, coll, filter_bytes, update_bytes, multi, upsert)\n"
                  "--\n\n"
                  "Apply `update` (BSON) to documents matching `filter`. Returns a\n"
                  "`{matched, modified, upserted_id?}` BSON document (`upserted_id` present\n"
                  "only when an `upsert` inserted a doc)."),
    with_keywords("delete_matching", delete_matching,
                  "delete_matching($self, db, coll, filter_bytes, limit)\n--\n\n"
                  "Delete documents matching `filter`, returning how many were removed.\n"
                  "`limit > 0` caps the count (1 for `deleteOne`; 0 = all matches)."),

    // indexes and TTL
    with_keywords("create_index", create_index,
                  "create_index($self, db, coll, name, key_spec_bytes, options_bytes)\n--\n\n"
                  "Create index `name` over `key_spec` (BSON) with `options` (BSON)."),
    with_keywords("list_indexes", list_indexes,
                  "list_indexes($self, db, coll)\n--\n\n"
                  "All indexes on `(db, coll)` in `listIndexes` shape, as BSON docs."),
    with_keywords("drop_index", drop_index, "drop_index($self, db, coll, name)\n--\n\n"),
    with_keywords("drop_all_indexes", drop_all_indexes,
                  "drop_all_indexes($self, db, coll)\n--\n\n"),
    with_keywords("prune_ttl", prune_ttl,
                  "prune_ttl($self, db, coll, now_millis)\n--\n\n"
                  "Prune TTL-expired docs (`now` is epoch milliseconds). Returns the count\n"
                  "deleted."),
    with_keywords("prune_ttl_all_collections", prune_ttl_all_collections,
                  "prune_ttl_all_collections($self, now_millis)\n--\n\n"
                  "Run TTL pruning across every collection (`now` epoch milliseconds);\n"
                  "returns the total pruned."),

    // collections and databases
    with_keywords("collection_exists", collection_exists,
                  "collection_exists($self, db, coll)\n--\n\n"),
    with_keywords("create_collection", create_collection,
                  "create_collection($self, db, coll)\n--\n\n"),
    with_keywords("drop_collection", drop_collection, "drop_collection($self, db, coll)\n--\n\n"),
    with_keywords("drop_database", drop_database, "drop_database($self, db)\n--\n\n"),
    with_keywords(
        "rename_collection", rename_collection,
        "rename_collection($self, src_db, src_coll, dst_db, dst_coll, drop_target)\n--\n\n"
        "Rename `src_db.src_coll` to `dst_db.dst_coll`. Returns `(ok, error_msg)`\n"
        "\u2014 `error_msg` is `None` on success."),
    with_keywords("list_collections", list_collections, "list_collections($self, db)\n--\n\n"),
    without_arguments("list_databases", list_databases, "list_databases($self)\n--\n\n"),

    // a collection's options, sizes, rows after a key and UUID
    with_keywords("get_collection_options", get_collection_options,
                  "get_collection_options($self, db, coll)\n--\n\n"
                  "The collection's options blob as a BSON document (`{}` when absent)."),
    with_keywords("set_collection_options", set_collection_options,
                  "set_collection_options($self, db, coll, opts_bytes)\n--\n\n"
                  "Merge `opts` (BSON) into the collection's options blob."),
    with_keywords("collection_is_capped", collection_is_capped,
                  "collection_is_capped($self, db, coll)\n--\n\n"),
    with_keywords("collection_data_size", collection_data_size,
                  "collection_data_size($self, db, coll)\n--\n\n"),
    with_keywords("index_sizes", index_sizes,
                  "index_sizes($self, db, coll)\n--\n\n"
                  "Per-index byte sizes as a `{name: bytes}` BSON document."),
    with_keywords("scan_docs_after_id_key", scan_docs_after_id_key,
                  "scan_docs_after_id_key($self, db, coll, after=None)\n--\n\n"
                  "Natural-order `(id_key, doc)` byte pairs whose `id_key` is strictly\n"
                  "greater than `after` (the whole collection when `after` is `None`)."),
    with_keywords("collection_uuid", collection_uuid,
                  "collection_uuid($self, db, coll)\n--\n\n"
                  "The collection's 16-byte UUID (minted + persisted on first use)."),

    // the oplog
    without_arguments("current_cluster_time", current_cluster_time,
                      "current_cluster_time($self)\n--\n\n"
                      "The next monotonic cluster `Timestamp`, as `(seconds, increment)`."),
    with_keywords("read_oplog", read_oplog,
                  "read_oplog($self, start_seq, limit)\n--\n\n"
                  "Oplog entries from `start_seq` (inclusive), up to `limit`, as\n"
                  "`(seq, entry_bytes)` pairs."),
    without_arguments("oplog_floor_seq", oplog_floor_seq, "oplog_floor_seq($self)\n--\n\n"),
    without_arguments("oplog_tail_seq", oplog_tail_seq, "oplog_tail_seq($self)\n--\n\n"),
    with_keywords("wait_for_oplog", wait_for_oplog,
                  "wait_for_oplog($self, after_seq, timeout_ms)\n--\n\n"
                  "Block (releasing the GIL) until the oplog tail seq exceeds `after_seq`, a\n"
                  "`notify_oplog_waiters` fires, or `timeout_ms` elapses; returns the current\n"
                  "tail seq. The change-stream tailable `getMore` waits here instead of on a\n"
                  "Python `threading.Condition`."),
    without_arguments("notify_oplog_waiters", notify_oplog_waiters,
                      "notify_oplog_waiters($self)\n--\n\n"
                      "Wake every `wait_for_oplog` waiter without advancing the oplog (e.g. on\n"
                      "`killCursors`)."),
    with_keywords("read_preimage", read_preimage,
                  "read_preimage($self, seq)\n--\n\n"
                  "The pre-image doc stored for oplog `seq` (BSON), or `None`."),
    with_keywords("prune_oplog", prune_oplog,
                  "prune_oplog($self, now=None)\n--\n\n"
                  "Prune oplog entries past retention / the entry cap (`now` epoch seconds,\n"
                  "`None` = use the wall clock). Returns the count removed."),
    without_arguments("emit_noop_heartbeat", emit_noop_heartbeat,
                      "emit_noop_heartbeat($self)\n--\n\n"
                      "Emit a no-op heartbeat oplog entry; returns its seq."),
    with_keywords("find_seq_for_ts", find_seq_for_ts,
                  "find_seq_for_ts($self, secs, inc)\n--\n\n"
                  "The first oplog seq whose timestamp is `>= (secs, inc)` (for\n"
                  "`startAtOperationTime`)."),

    // users, roles and the profiler
    with_keywords("add_user", add_user,
                  "add_user($self, db, username, record, replace)\n--\n\n"
                  "Persist a user record (BSON blob). `False` if it existed and `replace`\n"
                  "is false."),
    with_keywords("get_user", get_user,
                  "get_user($self, db, username)\n--\n\n"
                  "The user record (BSON) or `None`."),
    with_keywords("drop_user", drop_user, "drop_user($self, db, username)\n--\n\n"),
    with_keywords("list_users", list_users,
                  "list_users($self, db=None, skip=0, limit=100)\n--\n\n"
                  "Paginated user records (BSON); `db=None` spans every database."),
    with_keywords("add_role", add_role, "add_role($self, db, name, record, replace)\n--\n\n"),
    with_keywords("get_role", get_role, "get_role($self, db, name)\n--\n\n"),
    with_keywords("drop_role", drop_role, "drop_role($self, db, name)\n--\n\n"),
    with_keywords("list_roles", list_roles,
                  "list_roles($self, db=None, skip=0, limit=100)\n--\n\n"),
    with_keywords("get_profile", get_profile,
                  "get_profile($self, db)\n--\n\n"
                  "The active `{level, slowms, sampleRate}` profile settings for `db` (BSON)."),
    with_keywords("set_profile", set_profile,
                  "set_profile($self, db, level, slowms, sample_rate)\n--\n\n"
                  "Persist profile settings (`level` 0/1/2, `slowms` >= 0, `sample_rate`\n"
                  "in `[0,1]`)."),
    with_keywords("ensure_profile_collection", ensure_profile_collection,
                  "ensure_profile_collection($self, db, size_bytes=10485760)\n--\n\n"
                  "Ensure `<db>.system.profile` exists as a capped collection."),

    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Hands out the table itself, not a copy. CPython's method objects keep pointers to the rows, so
// the table must outlive the class, which its static storage ensures, and rows must not change
// once the class exists. No count is passed: CPython walks the rows until it meets a null name, so
// new rows go above that last one, and a row below it would be ignored. Since function calls build
// the rows, they may be filled in only as the library loads; a static initialiser elsewhere that
// called this too early could find zeroed rows, which read as an empty table.
PyMethodDef* native_storage_methods() { return methods; }

}  // namespace orvandel::py
