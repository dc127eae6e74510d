// Catalog rows and collection UUIDs (the row operations of catalog.hpp).
#include "storage/common/catalog.hpp"

#include "storage/common/catalog_cache.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/pending_rows.hpp"
#include "storage/common/tables.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

inline constexpr std::uint8_t kUuidSubtype = 4;
inline constexpr std::size_t kUuidSize = 16;

Result<wt::WtCursor> catalog_cursor(wt::WtSession& session, std::string_view db,
                                    std::string_view coll) {
  auto cursor = session.open_cursor(kCollectionsTable);
  if (!cursor) return std::unexpected(StorageError::from_wt(cursor.error()));
  if (auto set = cursor->set_key_ss(db, coll); !set) {
    return std::unexpected(StorageError::from_wt(set.error()));
  }
  return std::move(*cursor);
}

// Searches the key set on the cursor: found or not.
Result<bool> search_found(wt::WtCursor& cursor) {
  auto found = cursor.search();
  if (found) return true;
  if (found.error().code == wt::kNotFound) return false;
  return std::unexpected(StorageError::from_wt(found.error()));
}

}  // namespace

Result<std::optional<CollectionMeta>> get_collection_meta(wt::WtSession& session,
                                                          std::string_view db,
                                                          std::string_view coll) {
  auto cursor = catalog_cursor(session, db, coll);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  auto found = search_found(*cursor);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<CollectionMeta>();
  auto value = cursor->get_value_u();
  if (!value) return std::unexpected(StorageError::from_wt(value.error()));
  if (value->empty()) return std::optional<CollectionMeta>(CollectionMeta());
  auto doc = decode_stored_doc(*value);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return std::optional<CollectionMeta>(std::move(*doc));
}

Result<void> put_collection_meta(wt::WtSession& session, std::string_view db,
                                 std::string_view coll, const CollectionMeta& meta) {
  auto bytes = encode_doc_id_first(meta);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  note_catalog_change(db, coll);
  auto cursor = catalog_cursor(session, db, coll);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  cursor->set_value_u(*bytes);
  return from_wt_result(cursor->insert());
}

Result<void> remove_collection_row(wt::WtSession& session, std::string_view db,
                                   std::string_view coll) {
  note_catalog_change(db, coll);
  auto cursor = catalog_cursor(session, db, coll);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  auto removed = cursor->remove();
  if (!removed && removed.error().code == wt::kNotFound) return {};
  return from_wt_result(std::move(removed));
}

Result<bool> collection_row_exists(wt::WtSession& session, std::string_view db,
                                   std::string_view coll) {
  auto cursor = catalog_cursor(session, db, coll);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  return search_found(*cursor);
}

Result<void> ensure_collection(wt::WtSession& session, std::string_view db,
                               std::string_view coll, bool data_nonlogged) {
  auto exists = collection_row_exists(session, db, coll);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (*exists) return {};
  // Rows that an unfinished drop or rename left under the name are not the
  // new collection's.
  auto pending = has_pending_ddl(session, db, coll);
  if (!pending) return std::unexpected(std::move(pending.error()));
  if (*pending) return std::unexpected(pending_ddl_error(db, coll));
  // The row first: when the table creation fails the row stays, and a scan
  // reads a missing shard table as empty.
  if (auto put = put_collection_meta(session, db, coll, CollectionMeta()); !put) return put;
  return from_wt_result(session.create(doc_table_uri(db, coll), doc_table_config(data_nonlogged)));
}

std::optional<core::Bytes> meta_uuid(const CollectionMeta& meta) {
  const core::Value* uuid = meta.get("uuid");
  const auto* binary = uuid ? uuid->get_if<core::Binary>() : nullptr;
  if (binary == nullptr || binary->bytes.size() != kUuidSize) return std::nullopt;
  return binary->bytes;
}

core::Bytes new_collection_uuid() {
  core::ObjectId first = core::ObjectId::generate();
  core::ObjectId second = core::ObjectId::generate();
  core::Bytes uuid(first.bytes.begin(), first.bytes.end());
  uuid[6] = static_cast<char>((static_cast<std::uint8_t>(uuid[6]) & 0x0F) | 0x40);
  uuid[8] = static_cast<char>((static_cast<std::uint8_t>(uuid[8]) & 0x3F) | 0x80);
  uuid.append(second.bytes.begin(), second.bytes.begin() + 4);
  return uuid;
}

Result<core::Bytes> get_or_create_collection_uuid(wt::WtSession& session, std::string_view db,
                                                  std::string_view coll) {
  auto meta = get_collection_meta(session, db, coll);
  if (!meta) return std::unexpected(std::move(meta.error()));
  CollectionMeta doc = meta->value_or(CollectionMeta());
  if (auto uuid = meta_uuid(doc)) return *uuid;
  core::Bytes uuid = new_collection_uuid();
  doc.insert("uuid", core::Binary{kUuidSubtype, uuid});
  if (auto put = put_collection_meta(session, db, coll, doc); !put) {
    return std::unexpected(std::move(put.error()));
  }
  return uuid;
}

Result<bool> is_timeseries_collection(wt::WtSession& session, std::string_view db,
                                      std::string_view coll) {
  auto meta = get_collection_meta(session, db, coll);
  if (!meta) return std::unexpected(std::move(meta.error()));
  return *meta && (*meta)->contains("timeseries");
}

std::string namespace_text(std::string_view db, std::string_view coll) {
  std::string text(db);
  text += '.';
  text += coll;
  return text;
}

void merge_collection_options(CollectionMeta& meta, const core::Document& options) {
  for (const core::Field& field : options) meta.insert(field.name, field.value);
}

}  // namespace orvandel::storage
