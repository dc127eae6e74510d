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

void PendingOplog::add(core::Bytes entry, std::optional<core::Bytes> pre_image) {
  entries_.emplace_back(std::move(entry));
  pre_images_.push_back(std::move(pre_image));
}

Result<void> PendingOplog::append(Storage& storage, wt::WtSession& session) {
  if (entries_.empty()) return {};
  auto appended = append_oplog_entry(storage, session, std::move(entries_), pre_images_);
  entries_.clear();
  pre_images_.clear();
  if (!appended) return std::unexpected(std::move(appended.error()));
  return {};
}

std::string collection_ns(std::string_view db, std::string_view coll) {
  std::string ns;
  ns.reserve(db.size() + 1 + coll.size());
  ns.append(db).append(".").append(coll);
  return ns;
}

Result<core::Bytes> document_id_key(Storage& storage, const core::Value& id, bool timeseries) {
  auto id_key = encode_id_key(id);
  if (!id_key) return id_key;
  if (timeseries) *id_key += timeseries_id_suffix(storage);
  return id_key;
}

Result<wt::WtCursor> open_doc_cursor(wt::WtSession& session, std::string_view db,
                                     std::string_view coll, bool no_overwrite) {
  const std::string uri = doc_table_uri(db, coll);
  if (no_overwrite) return from_wt_result(session.open_cursor(uri, "overwrite=false"));
  return from_wt_result(session.open_cursor(uri));
}

Result<void> remove_doc_row(wt::WtCursor& cursor, std::string_view db, std::string_view coll,
                            RecordId record_id) {
  if (auto reset = cursor.reset(); !reset) {
    return std::unexpected(StorageError::from_wt(std::move(reset.error())));
  }
  if (auto key = cursor.set_key_ssq(db, coll, record_id); !key) {
    return std::unexpected(StorageError::from_wt(std::move(key.error())));
  }
  auto removed = cursor.remove();
  if (!removed && removed.error().code != wt::kNotFound) {
    return std::unexpected(StorageError::from_wt(std::move(removed.error())));
  }
  return {};
}

Result<void> remove_stored_document(wt::WtSession& session, wt::WtCursor& cursor,
                                    std::string_view db, std::string_view coll,
                                    const StoredRecord& record, const core::Document& doc,
                                    const std::vector<IndexWriteSpec>& indexes) {
  if (auto gone = remove_doc_row(cursor, db, coll, record.record_id); !gone) return gone;
  if (auto gone = remove_index_entries(session, db, coll, doc, indexes, record.record_id); !gone) {
    return gone;
  }
  auto natural = remove_natural_seq(session, db, coll, record.id_key);
  if (!natural) return std::unexpected(std::move(natural.error()));
  return {};
}

Result<void> add_delete_entry(PendingOplog& pending, const OplogTarget& target,
                              const core::Document& removed, bool with_pre_image) {
  const core::Value* id = removed.get("_id");
  auto id_doc = encode_id_doc(id != nullptr ? *id : core::Value(core::Null{}));
  if (!id_doc) return std::unexpected(std::move(id_doc.error()));
  std::optional<std::string_view> ui;
  if (target.uuid) ui = *target.uuid;
  auto entry = build_oplog_entry("d", target.ns, ui, *id_doc, *id_doc);
  if (!entry) return std::unexpected(std::move(entry.error()));
  std::optional<core::Bytes> pre_image;
  if (with_pre_image) {
    auto bytes = encode_doc_id_first(removed);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    pre_image = std::move(*bytes);
  }
  pending.add(std::move(*entry), std::move(pre_image));
  return {};
}

void add_generated_id(core::Document& doc) {
  doc.append("_id", core::Value(core::ObjectId::generate()));
}

}  // namespace orvandel::storage
