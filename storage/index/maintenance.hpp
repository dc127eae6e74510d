// Index maintenance on writes: keeps table:orvandel_index_entries in step with
// every document write, and records in the catalog when an index becomes
// multikey.
//
// Everything runs on the caller's session, inside its transaction and under
// its collection lock: entries, the multikey mark and the document row
// commit, roll back and retry together. Entries written before a failure are
// not undone here; the caller rolls back. WT_ROLLBACK is WriteConflict, any
// other WiredTiger failure Wt; a remove of an absent entry is no error.
//
// Order of calls per write (callers follow it), all given one DocumentKeys of
// the document written, so that each index's keys are computed once:
//   insert:            check_unique_constraints, insert_index_entries, mark_multikey
//   replace / update:  check_unique_constraints (own record), index_key_changes,
//                      insert_entry_keys (added), remove_entry_keys (removed),
//                      mark_multikey (new document)
//   delete:            remove_index_entries (stored document)
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/row_batches.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/errors.hpp"
#include "storage/index/catalog.hpp"
#include "storage/index/keys.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

// One index entry: the index name and the entry key.
struct EntryChange {
  std::string index;
  core::Bytes entry_key;
  bool operator==(const EntryChange&) const = default;
};

struct IndexKeyChanges {
  std::vector<EntryChange> add;     // keys of the new document the old lacks
  std::vector<EntryChange> remove;  // keys of the old document the new lacks
};

// Writes every entry of the document in every index (no cursor is opened for
// an empty list).
Result<void> insert_index_entries(wt::WtSession& session, std::string_view db,
                                  std::string_view coll, DocumentKeys& keys, RecordId record_id);

// Removes every entry of the document, recomputed from it as stored.
Result<void> remove_index_entries(wt::WtSession& session, std::string_view db,
                                  std::string_view coll, const core::Document& doc,
                                  const std::vector<IndexWriteSpec>& indexes, RecordId record_id);

// What an update of `old_doc` into the document of `new_keys` changes; touches
// no table. Within an index the lists keep the order of the documents' keys.
Result<IndexKeyChanges> index_key_changes(const core::Document& old_doc, DocumentKeys& new_keys,
                                          RecordId record_id);

Result<void> insert_entry_keys(wt::WtSession& session, std::string_view db, std::string_view coll,
                               const std::vector<EntryChange>& changes);
Result<void> remove_entry_keys(wt::WtSession& session, std::string_view db, std::string_view coll,
                               const std::vector<EntryChange>& changes);

// Sets options.multikey: true in the catalog row of every index for which the
// document is multikey and which is not marked yet, noting the change in the
// scope. A row that is gone is skipped. The mark is never cleared.
Result<void> mark_multikey(wt::WtSession& session, CatalogChangeScope& catalog_scope,
                           std::string_view db, std::string_view coll, const DocumentKeys& keys);

// The entries of a new index (its build, before its catalog row exists),
// written in batches (row_batches.hpp), each committed once `admission`
// admits it; `after_batch()` (when given) runs after each commit. A failure
// leaves the batches before it written.
Result<void> write_built_entries(wt::WtSession& session, const BatchAdmission& admission,
                                 std::string_view db, std::string_view coll,
                                 std::string_view name,
                                 const std::vector<core::Bytes>& entry_keys,
                                 const std::function<void()>& after_batch = {});

// Removes every entry of one index, in batches each committed once
// `admission` admits it (a failure leaves the batches before it removed). The
// session has no transaction open.
Result<void> drop_index_entries(wt::WtSession& session, const BatchAdmission& admission,
                                std::string_view db, std::string_view coll,
                                std::string_view name);

// Removes, as drop_index_entries does, the entries of every index that has
// no catalog row: those of a build that failed or was cut short before its
// row was written, and those of a drop that did not get to remove them. At
// open, before anything can build an index; one search per index.
Result<void> drop_orphan_index_entries(wt::WtSession& session, const BatchAdmission& admission);

}  // namespace orvandel::storage
