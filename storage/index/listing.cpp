// Reports on a collection's indexes: the listIndexes documents (the implicit
// _id_ index included) and the bytes each index's keys occupy.
//
// Read-only; each call reads through a session of its own without any lock,
// index_sizes in one snapshot (collection_reads.hpp).
#include <utility>

#include "core/merge_sort.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/key_range.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/tables.hpp"
#include "storage/documents/collection_reads.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/index/catalog.hpp"

namespace orvandel::storage {

namespace {

// Builds the leading v, key and name fields in that order; list_indexes puts the stored options
// after them, so the fixed part looks the same for _id_ and for catalog indexes.
core::Document listed_index(std::string_view name, core::Document key) {
  core::Document out;
  out.append("v", core::Value(std::int32_t{2}));
  out.append("key", core::Value(std::move(key)));
  out.append("name", core::Value(name));
  return out;
}

// Sort key for list_indexes. The view points into the document, so it holds only while that
// document stays put; a missing or non-string name yields an empty view, which sorts first.
std::string_view listed_name(const core::Document& doc) {
  const core::Value* name = doc.get("name");
  const std::string* s = name == nullptr ? nullptr : name->as_string();
  return s == nullptr ? std::string_view() : std::string_view(*s);
}

// (index name, entry-key length) of every entry row of the collection.
Result<std::vector<std::pair<std::string, std::size_t>>> entry_lengths(wt::WtSession& session,
                                                                       std::string_view db,
                                                                       std::string_view coll) {
  std::vector<std::pair<std::string, std::size_t>> out;
  auto cursor = ORV_TRY(session.open_cursor(kIndexEntriesTable));
  // Empty strings in the last two columns make the smallest key the collection can have, so the
  // walk begins at its first entry row whatever the index is called.
  ORV_TRY(cursor.set_key_sssu(db, coll, "", ""));
  ORV_TRY(walk_at_or_after(cursor, [&](wt::WtCursor& row) -> Result<bool> {
    auto key = ORV_TRY(row.get_key_sssu());
    auto& [row_db, row_coll, index, entry_key] = key;
    // Rows are ordered by database, then collection, so the first foreign row ends the
    // collection's run and nothing after it needs reading.
    if (row_db != db || row_coll != coll) return false;
    out.emplace_back(std::move(index), entry_key.size());
    return true;
  }));
  return out;
}

// The first length seen for a name appends its field and later ones add to it, which leaves the
// fields in the order the names first appear. The in-place addition relies on the field having
// been stored as Int64, as the append here and the one for _id_ both do.
void add_size(core::Document& sizes, const std::string& name, std::int64_t bytes) {
  core::Value* current = sizes.get_mut(name);
  if (current == nullptr) {
    sizes.append(name, core::Value(bytes));
  } else {
    current->get<std::int64_t>() += bytes;
  }
}

}  // namespace

Result<std::vector<core::Document>> list_indexes(Storage& storage, std::string_view db,
                                                 std::string_view coll,
                                                 MayBlockHook& may_block) {
  auto session = ORV_TRY(open_session(storage, may_block));
  auto exists = ORV_TRY(collection_row_exists(session, db, coll));
  std::vector<core::Document> listed;
  if (!exists) return listed;
  // The _id_ index is not among the loaded specs, so its entry is made up here; pushing it first
  // lets the stable sort keep it ahead of an equal name.
  listed.push_back(listed_index("_id_", core::Document{{"_id", core::Value(std::int32_t{1})}}));
  auto specs = ORV_TRY(load_index_specs(session, db, coll));
  for (IndexSpec& spec : specs) {
    core::Document doc = listed_index(spec.name, std::move(spec.key));
    for (core::Field& option : spec.options) doc.insert(option.name, std::move(option.value));
    listed.push_back(std::move(doc));
  }
  // Byte order does not put _id_ first as such: "Zip_1" (5A) sorts before "_id_" (5F), and "age_1"
  // (61) after it.
  core::stable_merge_sort(listed, [](const core::Document& a, const core::Document& b) {
    return listed_name(a) < listed_name(b);
  });
  return listed;
}

Result<core::Document> index_sizes(Storage& storage, std::string_view db, std::string_view coll,
                                   MayBlockHook& may_block) {
  may_block.before_blocking();
  return read_collection<core::Document>(
      storage, db, coll, may_block,
      [&](wt::WtSession& session, CatalogChangeScope&) -> Result<core::Document> {
        core::Document sizes;
        auto records = ORV_TRY(scan_collection_records(session, db, coll));
        std::int64_t id_bytes = 0;
        for (const StoredRecord& record : records) {
          id_bytes += static_cast<std::int64_t>(record.id_key.size());
        }
        // A collection without records gets no _id_ field at all, rather than one holding 0.
        if (id_bytes > 0) sizes.append("_id_", core::Value(id_bytes));
        auto entries = ORV_TRY(entry_lengths(session, db, coll));
        // The length is that of the whole entry key, not just the indexed value: a 5-byte raw key
        // without zero bytes counts 5 + 2 + 8 = 15. The database, collection and index names in
        // the row key are not counted.
        for (const auto& [name, length] : entries) {
          add_size(sizes, name, static_cast<std::int64_t>(length));
        }
        return sizes;
      });
}

}  // namespace orvandel::storage
