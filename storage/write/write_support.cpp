/*
 * Supplies document writes with shared steps: queueing oplog entries, building keys and cursors,
 * removing a document with its dependent rows, and reading a document handed in. Entries gather in
 * a PendingOplog while a call works and go out in one append. The row functions neither begin nor
 * commit, so they rely on the caller's transaction to undo a half-done sequence.
 */
#include "storage/write/write_support.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#include "core/bson/codec.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/documents/id_key.hpp"
#include "storage/index/maintenance.hpp"
#include "storage/oplog/entries.hpp"

namespace orvandel::storage {

// The two vectors are matched by position, so an entry without a pre-image still pushes an empty
// slot.
void PendingOplog::add(core::Bytes entry, std::optional<core::Bytes> pre_image) {
  entries_.emplace_back(std::move(entry));
  pre_images_.push_back(std::move(pre_image));
}

// Both vectors are cleared before the result is checked, so the object is empty and reusable even
// after a failed append.
Result<void> PendingOplog::append(OplogAttempt& attempt, wt::WtSession& session) {
  if (entries_.empty()) return {};
  auto appended = append_oplog_entry(attempt, session, std::move(entries_), pre_images_);
  entries_.clear();
  pre_images_.clear();
  ORV_TRY(std::move(appended));
  return {};
}

std::string collection_ns(std::string_view db, std::string_view coll) {
  std::string ns;
  ns.reserve(db.size() + 1 + coll.size());
  ns.append(db).append(".").append(coll);
  return ns;
}

// With the suffix, a time-series key cannot be rebuilt from the id alone; removal uses the key
// kept in the record.
Result<core::Bytes> document_id_key(Storage& storage, const core::Value& id, bool timeseries) {
  auto id_key = ORV_TRY(encode_id_key(id));
  if (timeseries) id_key += timeseries_id_suffix(storage);
  return id_key;
}

Result<wt::WtCursor> open_doc_cursor(wt::WtSession& session, std::string_view db,
                                     std::string_view coll, bool no_overwrite) {
  const std::string uri = doc_table_uri(db, coll);
  if (no_overwrite) return ORV_TRY(session.open_cursor(uri, "overwrite=false"));
  return ORV_TRY(session.open_cursor(uri));
}

// A row already gone counts as removed. The reset drops the position left from an earlier row,
// since one cursor may serve many.
Result<void> remove_doc_row(wt::WtCursor& cursor, std::string_view db, std::string_view coll,
                            RecordId record_id) {
  ORV_TRY(cursor.reset());
  ORV_TRY(cursor.set_key_ssq(db, coll, record_id));
  auto removed = cursor.remove();
  if (!removed && removed.error().code != wt::kNotFound) {
    return std::unexpected(StorageError::from_wt(std::move(removed.error())));
  }
  return {};
}

// The index entries to delete are computed from doc, so it must be the decoded form of record, and
// indexes must list every index or stale entries stay behind.
Result<void> remove_stored_document(wt::WtSession& session, wt::WtCursor& cursor,
                                    std::string_view db, std::string_view coll,
                                    const StoredRecord& record, const core::Document& doc,
                                    const std::vector<IndexWriteSpec>& indexes) {
  ORV_TRY(remove_doc_row(cursor, db, coll, record.record_id));
  ORV_TRY(remove_index_entries(session, db, coll, doc, indexes, record.record_id));
  ORV_TRY(remove_natural_seq(session, db, coll, record.id_key));
  return {};
}

Result<void> add_delete_entry(PendingOplog& pending, const OplogTarget& target,
                              const core::Document& removed, bool with_pre_image) {
  const core::Value* id = removed.get("_id");
  auto id_doc = ORV_TRY(encode_id_doc(id != nullptr ? *id : core::Value(core::Null{})));
  std::optional<std::string_view> ui;
  if (target.uuid) ui = *target.uuid;
  auto entry = ORV_TRY(build_oplog_entry("d", target.ns, ui, id_doc, id_doc));
  std::optional<core::Bytes> pre_image;
  if (with_pre_image) {
    auto bytes = ORV_TRY(encode_doc_id_first(removed));
    pre_image = std::move(bytes);
  }
  pending.add(std::move(entry), std::move(pre_image));
  return {};
}

// Does not look for an existing `_id`, so callers check first.
void add_generated_id(core::Document& doc) {
  doc.append("_id", core::Value(core::ObjectId::generate()));
}

Result<IncomingDocument> IncomingDocument::read(std::string_view bytes) {
  auto decoded = core::decode_document_noting(bytes);
  if (!decoded) return std::unexpected(StorageError::bson(decoded.error().message));
  // Noted before an id is added: with a generated one the given bytes no longer encode the
  // document.
  const bool had_id = decoded->document.contains("_id");
  if (!had_id) add_generated_id(decoded->document);
  // The decoder has checked the declared length against the bytes given.
  const auto length = static_cast<std::size_t>(*core::declared_length(bytes));
  return IncomingDocument(std::move(decoded->document), bytes.substr(0, length),
                          had_id && decoded->reencodes_exactly);
}

// The given bytes are reused only when exact and in the wanted order: {a: 1, _id: 7} is encoded
// anew for IdFirst.
Result<core::Bytes> IncomingDocument::bytes(Order order) const {
  const bool reorder = order == Order::IdFirst && !id_first();
  if (given_is_encoding_ && !reorder) return core::Bytes(given_);
  if (order == Order::IdFirst) return encode_doc_id_first(doc_);
  auto encoded = core::encode_document(doc_);
  if (!encoded) return std::unexpected(StorageError::from_bson(encoded.error()));
  return std::move(*encoded);
}

}  // namespace orvandel::storage
