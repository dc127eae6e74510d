/*
 * Inserts, finds, replaces and deletes one document, keeping its row, natural-order row, index
 * entries and oplog entry in step. The public calls hand a transaction body to the write frame,
 * which runs it again after a write conflict; the find goes through read_collection instead. Find,
 * replace and delete all start from locate_by_id, which goes from id key to record id to row,
 * while an insert obtains a new record id. The bodies undo nothing themselves: an error returned
 * at any step makes the frame roll the whole attempt back.
 */
#include "storage/write/byid.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/table_access.hpp"
#include "storage/documents/collection_reads.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/documents/id_key.hpp"
#include "storage/index/catalog.hpp"
#include "storage/index/collection_catalog.hpp"
#include "storage/index/keys.hpp"
#include "storage/index/maintenance.hpp"
#include "storage/index/unique.hpp"
#include "storage/oplog/append.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/write/frame.hpp"
#include "storage/write/write_support.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// The limit is inclusive: exactly kMaxDocumentSize bytes pass, one more fails. Callers measure the
// bytes that will be stored, because re-encoding and an added `_id` can change the length the
// caller sent.
Result<void> check_size(std::string_view bytes) {
  if (bytes.size() > kMaxDocumentSize) {
    return std::unexpected(StorageError::document_too_large(bytes.size()));
  }
  return {};
}

// A document found by id: the shard-table cursor left on its row.
struct LocatedDoc {
  RecordId record_id = 0;
  core::Bytes id_key;  // as stored in the row
  core::Bytes doc;     // the stored bytes
  // delete_by_id_txn removes the row through this cursor without setting a key again, so it must
  // not be moved or reset before that.
  wt::WtCursor cursor;
};

// The document stored under `id_key` whose `_id` is `id`, or none.
Result<std::optional<LocatedDoc>> locate_by_id(wt::WtSession& session, std::string_view db,
                                               std::string_view coll, std::string_view id_key,
                                               const core::Value& id) {
  // The natural-order row maps the id key to the record id, and the record id keys the document
  // row. A gap at either step, or a table that does not exist, counts as not found.
  auto record_id = ORV_TRY(natural_seq_lookup(session, db, coll, id_key));
  if (!record_id) return std::nullopt;
  auto cursor = ORV_TRY(open_cursor_if_exists(session, doc_table_uri(db, coll)));
  if (!cursor) return std::nullopt;
  wt::WtCursor& c = *cursor;
  ORV_TRY(c.set_key_ssq(db, coll, *record_id));
  if (auto found = c.search(); !found) {
    // Only kNotFound means that the document is absent. Other errors are passed on, so a failed
    // read is not reported as a missing document.
    if (found.error().code == wt::kNotFound) return std::nullopt;
    return std::unexpected(StorageError::from_wt(found.error()));
  }
  // A view into the cursor's row: the parts are copied below, before the
  // cursor moves.
  auto value = ORV_TRY(c.get_value_u_view());
  auto parts = ORV_TRY(unframe_doc_value(value));
  // Finding the key is not enough: the `_id` inside the stored document is checked against the
  // requested one as well, and a mismatch answers none.
  auto matches = ORV_TRY(stored_id_matches(id_key, id, parts.second));
  if (!matches) return std::nullopt;
  // Braced initialisers are evaluated left to right, so both copies are complete before the cursor
  // that backs the view is moved. Reordering the members of LocatedDoc would change that.
  return LocatedDoc{*record_id, core::Bytes(parts.first), core::Bytes(parts.second), std::move(c)};
}

// Appends one "u" or "d" entry (or nothing while the oplog is off), with the
// old document as pre-image when the collection records them.
Result<void> log_change(WriteAttempt& attempt, std::string_view op, const core::Value& id,
                        std::string_view o, const core::Document& old_doc) {
  auto target = ORV_TRY(attempt.oplog_target());
  if (target == nullptr) return {};
  auto catalog = ORV_TRY(attempt.catalog());
  auto id_doc = ORV_TRY(encode_id_doc(id));
  // One slot for the one entry appended below; it is filled only when the collection records
  // pre-images.
  OplogPreImages pre_images(1);
  if (catalog->oplog.record_pre_images) {
    auto old_bytes = ORV_TRY(encode_doc_id_first(old_doc));
    pre_images[0] = std::move(old_bytes);
  }
  // For "d" the `o` argument is ignored and {_id} is used twice. Replacing {_id: 7, a: 1} by {_id:
  // 7, a: 2} logs the whole new document beside {_id: 7}; deleting it logs {_id: 7} in both
  // places.
  auto entry = ORV_TRY(build_oplog_entry(op, target->ns, target->ui(), op == "d" ? id_doc : o, id_doc));
  std::vector<OplogEntryInput> entries;
  entries.emplace_back(std::move(entry));
  ORV_TRY(append_oplog_entry(attempt.oplog(), attempt.session(), std::move(entries), pre_images));
  return {};
}

// Takes the check's whole result, so a check that failed and a check that found a clash both end
// the transaction body: the first keeps its own error, the second becomes a duplicate-key error.
// No conflict is success.
Result<void> fail_on_unique_conflict(Result<std::optional<UniqueConflict>> conflict) {
  auto found = ORV_TRY(std::move(conflict));
  if (found) return std::unexpected(StorageError::duplicate_key(std::move(*found)));
  return {};
}

}  // namespace

// Decodes, encodes and measures the document without using a session. The size test comes last
// because it applies to stored(), which is known only once the reordered form exists.
Result<PreparedInsert> prepare_insert(std::string_view doc_bytes) {
  auto incoming = ORV_TRY(IncomingDocument::read(doc_bytes));
  PreparedInsert prepared;
  auto id_key = ORV_TRY(encode_id_key(incoming.id()));
  prepared.id_key = std::move(id_key);
  // The log keeps the decoded field order while the row puts `_id` first: {a: 1, _id: 5} is logged
  // as it is and stored as {_id: 5, a: 1}.
  auto logged = ORV_TRY(incoming.bytes(IncomingDocument::Order::AsDecoded));
  prepared.logged = std::move(logged);
  // When `_id` already leads, `reordered` stays empty and stored() falls back to `logged`. Empty
  // is unambiguous as a marker, since even an empty BSON document takes five bytes.
  if (!incoming.id_first()) {
    auto stored = ORV_TRY(incoming.bytes(IncomingDocument::Order::IdFirst));
    prepared.reordered = std::move(stored);
  }
  prepared.id = incoming.id();
  // This consumes `incoming`, so the id and both encodings have to be taken from it first.
  prepared.doc = std::move(incoming).take_doc();
  ORV_TRY(check_size(prepared.stored()));
  return prepared;
}

// Returns the id key as written, including any timeseries suffix, which can therefore differ from
// prepared.id_key.
Result<core::Bytes> insert_one_txn(WriteAttempt& attempt, const PreparedInsert& prepared) {
  Storage& storage = attempt.storage();
  wt::WtSession& session = attempt.session();
  const std::string_view db = attempt.db();
  const std::string_view coll = attempt.coll();
  auto catalog = ORV_TRY(attempt.ensured_catalog());
  core::Bytes id_key = prepared.id_key;
  // The suffix goes on a copy: the natural-order row and the document row carry it, while the
  // document's own `_id` and the oplog entry do not.
  if (catalog->oplog.timeseries) id_key += timeseries_id_suffix(storage);
  DocumentKeys keys(prepared.doc, catalog->write_specs);
  // Runs before this body writes any row. No record id is passed, as the new document has none
  // yet.
  ORV_TRY(fail_on_unique_conflict(check_unique_constraints(session, db, coll, keys, std::nullopt)));
  // Comes before the other writes because it yields the record id that keys the document row and
  // goes into the index entries.
  auto record_id = ORV_TRY(insert_natural_seq(storage.runtime->oplog, session, db, coll, id_key));
  auto cursor = ORV_TRY(session.open_cursor(doc_table_uri(db, coll)));
  ORV_TRY(cursor.set_key_ssq(db, coll, record_id));
  cursor.set_value_u(frame_doc_value(id_key, prepared.stored()));
  ORV_TRY(cursor.insert());
  ORV_TRY(insert_index_entries(session, db, coll, keys, record_id));
  ORV_TRY(mark_multikey(session, attempt.catalog_scope(), db, coll, keys));
  auto target = ORV_TRY(attempt.oplog_target());
  if (target != nullptr) {
    auto id_doc = ORV_TRY(encode_id_doc(prepared.id));
    ORV_TRY(append_oplog_entry_parts(attempt.oplog(), session,
                                     {"i", target->ns, target->ui(), prepared.logged, id_doc}));
  }
  return id_key;
}

// Answers false before writing anything when the document is not found. Otherwise the row is
// overwritten under its old record id, so the natural-order row needs no change.
Result<bool> replace_by_id_txn(WriteAttempt& attempt, std::string_view id_key,
                               const core::Value& id, std::string_view doc_bytes) {
  wt::WtSession& session = attempt.session();
  const std::string_view db = attempt.db();
  const std::string_view coll = attempt.coll();
  auto located = ORV_TRY(locate_by_id(session, db, coll, id_key, id));
  if (!located) return false;
  LocatedDoc& found = *located;
  auto old_doc = ORV_TRY(decode_stored_doc(found.doc));
  auto new_doc = ORV_TRY(decode_stored_doc(doc_bytes));
  // The requested id overrides whatever the replacement holds: for id 7, both {a: 2} and {_id: 9,
  // a: 2} are stored as {_id: 7, a: 2}.
  new_doc.insert("_id", id);
  auto new_bytes = ORV_TRY(encode_doc_id_first(new_doc));
  // Checked here, inside the attempt, so the transaction rolls back.
  ORV_TRY(check_size(new_bytes));
  auto catalog = ORV_TRY(attempt.catalog());
  const std::vector<IndexWriteSpec>& indexes = catalog->write_specs;
  DocumentKeys new_keys(new_doc, indexes);
  // Passes the document's own record id, so that a unique key it keeps does not count as a clash
  // with itself.
  ORV_TRY(fail_on_unique_conflict(
      check_unique_constraints(session, db, coll, new_keys, found.record_id)));
  auto cursor = ORV_TRY(session.open_cursor(doc_table_uri(db, coll)));
  ORV_TRY(cursor.set_key_ssq(db, coll, found.record_id));
  // Writes back the id key read from the row, not the caller's, so the row and its natural-order
  // row keep agreeing on the key.
  cursor.set_value_u(frame_doc_value(found.id_key, new_bytes));
  ORV_TRY(cursor.update());
  // Old keys come from the old document and new ones from `new_keys`. With an index on a, changing
  // a from 1 to 2 adds the entry for 2 and removes the one for 1.
  if (!indexes.empty()) {
    auto changes = ORV_TRY(index_key_changes(old_doc, new_keys, found.record_id));
    ORV_TRY(insert_entry_keys(session, db, coll, changes.add));
    ORV_TRY(remove_entry_keys(session, db, coll, changes.remove));
    ORV_TRY(mark_multikey(session, attempt.catalog_scope(), db, coll, new_keys));
  }
  ORV_TRY(log_change(attempt, "u", id, new_bytes, old_doc));
  return true;
}

Result<bool> delete_by_id_txn(WriteAttempt& attempt, std::string_view id_key,
                              const core::Value& id) {
  wt::WtSession& session = attempt.session();
  const std::string_view db = attempt.db();
  const std::string_view coll = attempt.coll();
  auto located = ORV_TRY(locate_by_id(session, db, coll, id_key, id));
  if (!located) return false;
  LocatedDoc& found = *located;
  // The row can go first because found.doc is a copy; the index keys and the pre-image are derived
  // from that copy afterwards.
  ORV_TRY(found.cursor.remove());
  auto old_doc = ORV_TRY(decode_stored_doc(found.doc));
  auto catalog = ORV_TRY(attempt.catalog());
  const std::vector<IndexWriteSpec>& indexes = catalog->write_specs;
  ORV_TRY(remove_index_entries(session, db, coll, old_doc, indexes, found.record_id));
  ORV_TRY(remove_natural_seq(session, db, coll, found.id_key));
  // `o` is left empty because log_change puts {_id} there for a delete.
  ORV_TRY(log_change(attempt, "d", id, {}, old_doc));
  return true;
}

Result<core::Bytes> insert_one(Storage& storage, std::string_view db, std::string_view coll,
                               std::string_view doc_bytes, MayBlockHook& may_block) {
  // Prepared per attempt, so a retried insert without `_id` gets a fresh id.
  std::optional<PreparedInsert> prepared;
  return run_write_frame<core::Bytes>(
      storage, db, coll, "insert_one",
      [&](WriteAttempt& attempt) -> Result<core::Bytes> {
        auto made = ORV_TRY(prepare_insert(doc_bytes));
        prepared = std::move(made);
        return insert_one_txn(attempt, *prepared);
      },
      may_block);
}

Result<std::optional<core::Bytes>> find_by_id(Storage& storage, std::string_view db,
                                              std::string_view coll, const core::Value& id,
                                              MayBlockHook& may_block) {
  // Encoded before the read starts, so an `_id` without a key encoding fails without opening a
  // snapshot.
  auto id_key = ORV_TRY(encode_id_key(id));
  using Found = std::optional<core::Bytes>;
  return read_collection<Found>(
      storage, db, coll, may_block,
      [&](wt::WtSession& session, CatalogChangeScope&) -> Result<Found> {
        auto located = ORV_TRY(locate_by_id(session, db, coll, id_key, id));
        if (!located) return std::nullopt;
        // The bytes are an owned copy, so they stay valid after the cursor and session are gone.
        return std::move(located->doc);
      });
}

Result<bool> replace_by_id(Storage& storage, std::string_view db, std::string_view coll,
                           const core::Value& id, std::string_view doc_bytes,
                           MayBlockHook& may_block) {
  // Encoded once outside the frame: every attempt reuses the key, and an id that cannot be encoded
  // fails before the lock is taken.
  auto id_key = ORV_TRY(encode_id_key(id));
  return run_write_frame<bool>(
      storage, db, coll, "replace_by_id",
      [&](WriteAttempt& attempt) { return replace_by_id_txn(attempt, id_key, id, doc_bytes); },
      may_block);
}

Result<bool> delete_by_id(Storage& storage, std::string_view db, std::string_view coll,
                          const core::Value& id, MayBlockHook& may_block) {
  // As in replace_by_id, one key serves all attempts, and the body only borrows it.
  auto id_key = ORV_TRY(encode_id_key(id));
  return run_write_frame<bool>(
      storage, db, coll, "delete_by_id",
      [&](WriteAttempt& attempt) { return delete_by_id_txn(attempt, id_key, id); },
      may_block);
}

}  // namespace orvandel::storage
