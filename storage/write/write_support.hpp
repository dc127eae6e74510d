// Pieces shared by the multi-document writes (batch insert, update and
// delete of matching documents, capped trimming): the oplog entries a call
// collects before its one append, the document-row writes on the
// collection's shard table, and the checks every stored document passes.
//
// Everything runs on the caller's session, inside the write frame's
// transaction and under the collection's lock; nothing here commits.
// WT_ROLLBACK is WriteConflict, every other WiredTiger failure Wt.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/errors.hpp"
#include "storage/index/catalog.hpp"
#include "storage/oplog/append.hpp"
#include "wt/cursor.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

class Storage;

// The entries of one attempt with their parallel pre-images, appended once
// after the last document so that they take one contiguous range of
// sequence numbers in the order they were built.
class PendingOplog {
 public:
  void add(core::Bytes entry, std::optional<core::Bytes> pre_image);
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  // One append of everything collected; nothing happens when empty.
  Result<void> append(Storage& storage, wt::WtSession& session);

 private:
  std::vector<OplogEntryInput> entries_;
  OplogPreImages pre_images_;
};

// What an entry of a collection's writes carries besides its op and bodies.
struct OplogTarget {
  std::string ns;                   // "<db>.<coll>"
  std::optional<core::Bytes> uuid;  // the collection's UUID; none: no `ui`
};

std::string collection_ns(std::string_view db, std::string_view coll);

// The id_key of an `_id` value: its sort key, UnsupportedId when the value
// has none; with the timeseries suffix appended when asked for.
Result<core::Bytes> document_id_key(Storage& storage, const core::Value& id, bool timeseries);

// A cursor on the collection's shard table ("overwrite=false" when asked).
Result<wt::WtCursor> open_doc_cursor(wt::WtSession& session, std::string_view db,
                                     std::string_view coll, bool no_overwrite);

// The document row (db, coll, record_id) removed; a missing row is no error.
Result<void> remove_doc_row(wt::WtCursor& cursor, std::string_view db, std::string_view coll,
                            RecordId record_id);

// Removes a stored document whole: its row, its entries in every index
// given (computed from `doc`, the record's decoded document) and its
// natural-order row.
Result<void> remove_stored_document(wt::WtSession& session, wt::WtCursor& cursor,
                                    std::string_view db, std::string_view coll,
                                    const StoredRecord& record, const core::Document& doc,
                                    const std::vector<IndexWriteSpec>& indexes);

// The "d" entry of a removed document {_id} (Null when it has none) and,
// when asked, its pre-image (the document with `_id` first).
Result<void> add_delete_entry(PendingOplog& pending, const OplogTarget& target,
                              const core::Document& removed, bool with_pre_image);

// A fresh ObjectId `_id` appended to a document that has none.
void add_generated_id(core::Document& doc);

}  // namespace orvandel::storage
