/*
 * Turns a document's index keys into inserts and removes on the entries table. Single-document
 * writes work on the caller's transaction: keys come from DocumentKeys, or for an update from the
 * difference between old and new keys, and each row goes through apply_entry. Building and
 * dropping an index instead work in batches that are committed along the way, so they must not be
 * called inside a caller's transaction. mark_multikey touches the catalog rather than the entries,
 * and does so only when the stored row lacks the mark.
 */
#include "storage/index/maintenance.hpp"

#include <optional>
#include <unordered_set>
#include <utility>

#include "storage/common/key_range.hpp"
#include "storage/common/row_batches.hpp"
#include "storage/common/tables.hpp"
#include "storage/index/keys.hpp"

namespace orvandel::storage {

namespace {

// Lets inserts and removes share the same loops, so both derive their row keys in exactly the same
// way.
enum class EntryOp : bool { Insert, Remove };

// Inserts or removes one entry row through an open cursor.
Result<void> apply_entry(wt::WtCursor& cursor, EntryOp op, std::string_view db,
                         std::string_view coll, std::string_view index,
                         std::string_view entry_key) {
  // One cursor serves many rows in a row; the reset drops the position left by the previous
  // operation before a new key is set.
  ORV_TRY(cursor.reset());
  ORV_TRY(cursor.set_key_sssu(db, coll, index, entry_key));
  if (op == EntryOp::Insert) {
    // The row key already holds everything a scan needs, so the value stays empty.
    cursor.set_value_u("");
    ORV_TRY(cursor.insert());
    return {};
  }
  // Not wrapped in ORV_TRY, because kNotFound has to be told apart while the error is still
  // WiredTiger's own; after that check the rest is converted to a StorageError.
  auto removed = cursor.remove();
  if (!removed && removed.error().code != wt::kNotFound) {
    return std::unexpected(StorageError::from_wt(removed.error()));
  }
  return {};
}

Result<wt::WtCursor> open_entries_cursor(wt::WtSession& session) {
  return ORV_TRY(session.open_cursor(kIndexEntriesTable));
}

Result<void> apply_document_entries(wt::WtSession& session, EntryOp op, std::string_view db,
                                    std::string_view coll, DocumentKeys& keys,
                                    RecordId record_id) {
  const std::vector<IndexWriteSpec>& indexes = keys.indexes();
  if (indexes.empty()) return {};
  auto cursor = ORV_TRY(open_entries_cursor(session));
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    // Computes the keys on first use or returns those already kept, for instance from the
    // uniqueness check. This is why the DocumentKeys parameter is not const.
    const IndexKeys* in_index = ORV_TRY(keys.in(i));
    // Entries are filed under entry_keys, not unique_keys(): for a unique geospatial index the two
    // differ, and the plain keys never become rows here.
    for (const core::Bytes& raw : in_index->entry_keys) {
      ORV_TRY(apply_entry(cursor, op, db, coll, indexes[i].name, index_entry_key(raw, record_id)));
    }
  }
  return {};
}

Result<void> apply_changes(wt::WtSession& session, EntryOp op, std::string_view db,
                           std::string_view coll, const std::vector<EntryChange>& changes) {
  // An update that leaves the index keys as they were ends here without opening a cursor.
  if (changes.empty()) return {};
  auto cursor = ORV_TRY(open_entries_cursor(session));
  for (const EntryChange& change : changes) {
    ORV_TRY(apply_entry(cursor, op, db, coll, change.index, change.entry_key));
  }
  return {};
}

// Appends to `out` the keys of `from` that `other` lacks, in order.
void append_missing(std::vector<EntryChange>& out, const std::string& index,
                    const std::vector<core::Bytes>& from, const std::vector<core::Bytes>& other) {
  // The set holds views into `other`, so that vector must not change while the set is in use.
  // Walking `from` rather than a set keeps the output in key order.
  const std::unordered_set<std::string_view> other_set(other.begin(), other.end());
  for (const core::Bytes& key : from) {
    if (!other_set.contains(key)) out.push_back(EntryChange{index, key});
  }
}

// Only a boolean true counts as the mark; a missing field or a value of another type reads as
// unmarked.
bool is_marked_multikey(const core::Document& options) {
  const core::Value* v = options.get("multikey");
  const bool* b = v == nullptr ? nullptr : v->get_if<bool>();
  return b != nullptr && *b;
}

}  // namespace

Result<void> insert_index_entries(wt::WtSession& session, std::string_view db,
                                  std::string_view coll, DocumentKeys& keys, RecordId record_id) {
  return apply_document_entries(session, EntryOp::Insert, db, coll, keys, record_id);
}

Result<void> remove_index_entries(wt::WtSession& session, std::string_view db,
                                  std::string_view coll, const core::Document& doc,
                                  const std::vector<IndexWriteSpec>& indexes, RecordId record_id) {
  // A removal needs no uniqueness keys, hence KeyUse::Entries. The object refers to the caller's
  // document and index list and lives only for this call.
  DocumentKeys stored(doc, indexes, KeyUse::Entries);
  return apply_document_entries(session, EntryOp::Remove, db, coll, stored, record_id);
}

Result<IndexKeyChanges> index_key_changes(const core::Document& old_doc, DocumentKeys& new_keys,
                                          RecordId record_id) {
  IndexKeyChanges changes;
  const std::vector<IndexWriteSpec>& indexes = new_keys.indexes();
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const IndexWriteSpec& index = indexes[i];
    // Same inputs, same entries: nothing to add or remove.
    if (index.inputs_unchanged(old_doc, new_keys.doc())) continue;
    // Both sides are built with the same RecordId, so two entry keys are equal exactly when their
    // raw keys are.
    auto old_keys = ORV_TRY(index_entry_keys(old_doc, index, record_id));
    const IndexKeys* now = ORV_TRY(new_keys.in(i));
    const std::vector<core::Bytes> new_entry_keys = index_entry_keys(now->entry_keys, record_id);
    // With old keys {a, b} and new keys {b, c}, a is removed, c is added and b's row is left
    // alone. If a partial filter refuses the new document, its key list is empty and every old key
    // lands in `remove`.
    append_missing(changes.remove, index.name, old_keys, new_entry_keys);
    append_missing(changes.add, index.name, new_entry_keys, old_keys);
  }
  return changes;
}

Result<void> insert_entry_keys(wt::WtSession& session, std::string_view db, std::string_view coll,
                               const std::vector<EntryChange>& changes) {
  return apply_changes(session, EntryOp::Insert, db, coll, changes);
}

Result<void> remove_entry_keys(wt::WtSession& session, std::string_view db, std::string_view coll,
                               const std::vector<EntryChange>& changes) {
  return apply_changes(session, EntryOp::Remove, db, coll, changes);
}

Result<void> mark_multikey(wt::WtSession& session, CatalogChangeScope& catalog_scope,
                           std::string_view db, std::string_view coll, const DocumentKeys& keys) {
  const std::vector<IndexWriteSpec>& indexes = keys.indexes();
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const IndexWriteSpec& index = indexes[i];
    // The flag in the loaded spec spares the catalog read for an index known to be multikey. It
    // may be older than the row, so the row's own options are checked again below before anything
    // is written.
    if (index.multikey || !keys.multikey_in(i)) continue;
    auto row = ORV_TRY(read_index_catalog_row(session, db, coll, index.name));
    if (!row) continue;  // the index was dropped
    core::Document& fields = *row;
    const core::Value* current = fields.get("options");
    // The options are copied, extended and put back whole, so the other options survive; a missing
    // or non-document value starts as an empty document.
    core::Document options =
        current != nullptr && current->is_document() ? *current->as_document() : core::Document{};
    if (is_marked_multikey(options)) continue;
    options.insert("multikey", core::Value(true));
    fields.insert("options", core::Value(std::move(options)));
    ORV_TRY(write_index_catalog_row(session, catalog_scope, db, coll, index.name, fields));
  }
  return {};
}

Result<void> write_built_entries(wt::WtSession& session, const BatchAdmission& admission,
                                 std::string_view db, std::string_view coll,
                                 std::string_view name,
                                 const std::vector<core::Bytes>& entry_keys,
                                 const std::function<void()>& after_batch) {
  if (entry_keys.empty()) return {};
  // Kept in a named variable so that it stays alive across all the batches until the function
  // returns.
  const wt::BulkRun bulk = session.bulk_run();
  auto cursor = ORV_TRY(open_entries_cursor(session));
  BatchFill fill;
  ORV_TRY(session.begin_transaction());
  for (const core::Bytes& key : entry_keys) {
    // Fullness is tested before a key is written, not after, so a new transaction begins only when
    // a key is waiting for it. If a batch held three keys, seven keys would commit as 3, 3, 1 and
    // six as 3, 3, with no empty batch at the end.
    if (fill.full()) {
      ORV_TRY(commit_admitted(admission.guard, session, admission.write_class));
      if (after_batch) after_batch();
      ORV_TRY(session.begin_transaction());
      fill = BatchFill();
    }
    // The transaction was begun in this function, so a failed insert is rolled back here. The
    // rollback's own result is dropped in order to return the error that caused it.
    if (auto put = apply_entry(cursor, EntryOp::Insert, db, coll, name, key); !put) {
      (void)session.rollback_transaction();
      return put;
    }
    fill.add(key.size());
  }
  ORV_TRY(commit_admitted(admission.guard, session, admission.write_class));
  if (after_batch) after_batch();
  return {};
}

Result<void> drop_index_entries(wt::WtSession& session, const BatchAdmission& admission,
                                std::string_view db, std::string_view coll,
                                std::string_view name) {
  // Each packed name ends in a NUL, so the prefix for index "a" does not also match the rows of
  // index "ab".
  auto prefix = ORV_TRY(wt::WtCursor::pack_strings({db, coll, name}));
  auto cursor = ORV_TRY(session.open_cursor(kIndexEntriesTable, "raw"));
  return drain_raw_prefix(session, admission, cursor, prefix);
}

Result<void> drop_orphan_index_entries(wt::WtSession& session, const BatchAdmission& admission) {
  auto entries = ORV_TRY(session.open_cursor(kIndexEntriesTable, "raw"));
  auto catalog = ORV_TRY(session.open_cursor(kIndexesTable));
  // Removing goes through a cursor of its own, leaving the position of `entries` to the walk.
  auto remover = ORV_TRY(session.open_cursor(kIndexEntriesTable, "raw"));
  return walk_key_prefixes(
      entries, 3,
      [&](std::string_view prefix, const std::vector<std::string>& names) -> Result<void> {
        auto row = ORV_TRY(seek_index_catalog_row(catalog, names[0], names[1], names[2]));
        // Gives up the catalog position before the drain starts its own batches; the row found, if
        // any, has already been returned.
        ORV_TRY(catalog.reset());
        if (row) return {};
        return drain_raw_prefix(session, admission, remover, prefix);
      });
}

}  // namespace orvandel::storage
