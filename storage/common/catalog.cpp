// Catalog rows and collection UUIDs (the row operations of catalog.hpp).
#include "storage/common/catalog.hpp"

#include "storage/common/doc_rows.hpp"
#include "storage/common/pending_rows.hpp"
#include "storage/common/tables.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

inline constexpr std::uint8_t kUuidSubtype = 4;
inline constexpr std::size_t kUuidSize = 16;

// Only positions the key: the caller decides whether to search, insert or remove, and no row needs
// to exist yet.
Result<wt::WtCursor> catalog_cursor(wt::WtSession& session, std::string_view db,
                                    std::string_view coll) {
  auto cursor = ORV_TRY(session.open_cursor(kCollectionsTable));
  ORV_TRY(cursor.set_key_ss(db, coll));
  return cursor;
}

// Searches the key set on the cursor: found or not.
Result<bool> search_found(wt::WtCursor& cursor) {
  auto found = cursor.search();
  if (found) return true;
  // A missing row is an answer here, not an error; every other failure is passed on as a
  // StorageError.
  if (found.error().code == wt::kNotFound) return false;
  return std::unexpected(StorageError::from_wt(found.error()));
}

}  // namespace

// Keeps two cases apart that callers must not mix up: an empty optional means no row, while an
// engaged one holding an empty document means a collection without metadata.
Result<std::optional<CollectionMeta>> get_collection_meta(wt::WtSession& session,
                                                          std::string_view db,
                                                          std::string_view coll) {
  auto cursor = ORV_TRY(catalog_cursor(session, db, coll));
  auto found = ORV_TRY(search_found(cursor));
  if (!found) return std::optional<CollectionMeta>();
  auto value = ORV_TRY(cursor.get_value_u());
  // ensure_collection writes rows from an empty CollectionMeta; a value of no bytes is likewise
  // taken as empty metadata and never reaches the decoder.
  if (value.empty()) return std::optional<CollectionMeta>(CollectionMeta());
  auto doc = ORV_TRY(decode_stored_doc(value));
  return std::optional<CollectionMeta>(std::move(doc));
}

// Writes the whole metadata document, so a caller that wants to keep existing fields must read
// them first, as get_or_create_collection_uuid does. Encoding comes before note_change, so
// metadata that cannot be encoded leaves the scope untouched.
Result<void> put_collection_meta(wt::WtSession& session, CatalogChangeScope& catalog_scope,
                                 std::string_view db, std::string_view coll,
                                 const CollectionMeta& meta) {
  auto bytes = ORV_TRY(encode_doc_id_first(meta));
  catalog_scope.note_change(db, coll);
  auto cursor = ORV_TRY(catalog_cursor(session, db, coll));
  cursor.set_value_u(bytes);
  ORV_TRY(cursor.insert());
  return {};
}

Result<void> remove_collection_row(wt::WtSession& session, CatalogChangeScope& catalog_scope,
                                   std::string_view db, std::string_view coll) {
  // Noted before the row is touched, so the scope knows of the change even when the removal then
  // fails or finds nothing.
  catalog_scope.note_change(db, coll);
  auto cursor = ORV_TRY(catalog_cursor(session, db, coll));
  // A row that is already gone counts as removed, so repeating the call succeeds.
  if (auto removed = cursor.remove(); !removed && removed.error().code != wt::kNotFound) {
    return std::unexpected(StorageError::from_wt(removed.error()));
  }
  return {};
}

Result<bool> collection_row_exists(wt::WtSession& session, std::string_view db,
                                   std::string_view coll) {
  auto cursor = ORV_TRY(catalog_cursor(session, db, coll));
  return search_found(cursor);
}

// A collection that has its row returns before the pending check and the hook, so only a real
// creation goes through them. The data_nonlogged setting matters only for the table made here; it
// does not alter an existing collection.
Result<void> ensure_collection(wt::WtSession& session, CatalogChangeScope& catalog_scope,
                               std::string_view db, std::string_view coll, bool data_nonlogged,
                               MayBlockHook& may_block) {
  auto exists = ORV_TRY(collection_row_exists(session, db, coll));
  if (exists) return {};
  // Rows that an unfinished drop or rename left under the name are not the
  // new collection's.
  auto pending = ORV_TRY(has_pending_ddl(session, db, coll));
  if (pending) return std::unexpected(pending_ddl_error(db, coll));
  may_block.before_blocking();
  // The row first: when the table creation fails the row stays, and a scan
  // reads a missing shard table as empty.
  ORV_TRY(put_collection_meta(session, catalog_scope, db, coll, CollectionMeta()));
  ORV_TRY(session.create(doc_table_uri(db, coll), doc_table_config(data_nonlogged)));
  return {};
}

// Yields none when the field is missing, is not binary or is not 16 bytes long; the subtype is not
// compared. get_or_create_collection_uuid then makes a new one.
std::optional<core::Bytes> meta_uuid(const CollectionMeta& meta) {
  const core::Value* uuid = meta.get("uuid");
  const auto* binary = uuid ? uuid->get_if<core::Binary>() : nullptr;
  if (binary == nullptr || binary->bytes.size() != kUuidSize) return std::nullopt;
  return binary->bytes;
}

// Joins the 12 bytes of one ObjectId with the first 4 of another to reach 16. The masks stamp the
// UUID version 4 and variant bits: a byte 6 of 0xAB becomes 0x4B, and a byte 8 of 0xFF becomes
// 0xBF.
core::Bytes new_collection_uuid() {
  core::ObjectId first = core::ObjectId::generate();
  core::ObjectId second = core::ObjectId::generate();
  core::Bytes uuid(first.bytes.begin(), first.bytes.end());
  uuid[6] = static_cast<char>((static_cast<std::uint8_t>(uuid[6]) & 0x0F) | 0x40);
  uuid[8] = static_cast<char>((static_cast<std::uint8_t>(uuid[8]) & 0x3F) | 0x80);
  uuid.append(second.bytes.begin(), second.bytes.begin() + 4);
  return uuid;
}

// A uuid already stored is returned without any write. Otherwise the other metadata fields are
// written back along with the new uuid; where no row existed, this creates one but no document
// table.
Result<core::Bytes> get_or_create_collection_uuid(wt::WtSession& session,
                                                  CatalogChangeScope& catalog_scope,
                                                  std::string_view db, std::string_view coll) {
  auto meta = ORV_TRY(get_collection_meta(session, db, coll));
  CollectionMeta doc = meta.value_or(CollectionMeta());
  if (auto uuid = meta_uuid(doc)) return *uuid;
  core::Bytes uuid = new_collection_uuid();
  doc.insert("uuid", core::Binary{kUuidSubtype, uuid});
  ORV_TRY(put_collection_meta(session, catalog_scope, db, coll, doc));
  return uuid;
}

Result<bool> is_timeseries_collection(wt::WtSession& session, std::string_view db,
                                      std::string_view coll) {
  auto meta = ORV_TRY(get_collection_meta(session, db, coll));
  // Only the presence of the field counts, not its value; a collection without a row gives false.
  return meta && meta->contains("timeseries");
}

// Nothing is escaped, so the pairs (a, b.c) and (a.b, c) give the same text.
std::string namespace_text(std::string_view db, std::string_view coll) {
  std::string text(db);
  text += '.';
  text += coll;
  return text;
}

// Changes only the document in memory; the caller has to pass it to put_collection_meta for the
// options to be stored.
void merge_collection_options(CollectionMeta& meta, const core::Document& options) {
  for (const core::Field& field : options) meta.insert(field.name, field.value);
}

}  // namespace orvandel::storage
