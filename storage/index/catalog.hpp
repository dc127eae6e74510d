// The index catalog: table:orvandel_indexes holds one row per secondary index,
// keyed (database, collection, index name), its value the BSON document
// {key: <key pattern>, options: <options, then entryFormat: 2, then
// multikey: true once known>}. The implicit _id_ index has no row. Rows of a
// collection are contiguous and in byte order of the index name ("catalog
// order"), which is the order of every list returned here.
//
// The functions here read the rows through the session they are given, so
// inside a transaction they see that transaction's view; the operations take
// the parsed specs from the catalog held in memory (catalog_cache.hpp), which
// writers of rows keep coherent by noting each change in the catalog scope
// they are given. Reads and
// writes here take no lock; callers hold the collection lock (writes) and the
// DDL mutex (index creation and dropping).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/catalog_cache.hpp"
#include "storage/common/errors.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

// The entry layout whose keys end in the RecordId; written into every new
// row's options and required by the open check.
inline constexpr std::int32_t kIndexEntryFormat = 2;

// One catalog row as read. A "key" or "options" that is missing or not a
// document reads as an empty document.
struct IndexSpec {
  std::string name;
  core::Document key;
  core::Document options;
};

// The parameters of a 2d index.
struct Geo2dParams {
  std::string field;
  std::uint32_t bits = 26;  // 1..32
  double min = -180.0;
  double max = 180.0;
  bool operator==(const Geo2dParams&) const = default;
};

// What writing and reading entries needs of one index. Option flags are read
// only when they are Booleans; any other type counts as false.
struct IndexWriteSpec {
  std::string name;
  core::Document key_pattern;
  // options.partialFilterExpression when it is a non-empty document.
  std::optional<core::Document> partial_filter;
  std::optional<Geo2dParams> geo2d;
  // The first key-pattern field valued "2dsphere".
  std::optional<std::string> sphere_field;
  bool sparse = false;
  bool unique = false;
  bool prepare_unique = false;
  // Marked multikey in the row read. The mark is never taken back, so an
  // index already marked spares a writer reading the row again to mark it.
  bool multikey = false;
  // The top-level fields whose values alone decide the index's entries (the
  // first segments of the key paths and of the partial filter's paths);
  // none when a key or the filter may read other fields (a `$` key, an
  // operator such as $expr in the filter).
  std::optional<std::vector<std::string>> input_fields;

  static IndexWriteSpec from_spec(IndexSpec spec);
  // Unique and prepareUnique indexes are enforced alike.
  bool enforces_unique() const { return unique || prepare_unique; }
  // The document's entries cannot differ between the two versions: every
  // input field is absent from both or identical in both.
  bool inputs_unchanged(const core::Document& before, const core::Document& after) const;
};

// The collection's rows in catalog order; empty for a collection without
// rows or that does not exist. A row value that is not BSON fails the whole
// read with Bson.
Result<std::vector<IndexSpec>> load_index_specs(wt::WtSession& session, std::string_view db,
                                                std::string_view coll);
std::vector<IndexWriteSpec> collect_index_write_specs(std::vector<IndexSpec> specs);
Result<std::vector<IndexWriteSpec>> load_index_write_specs(wt::WtSession& session,
                                                           std::string_view db,
                                                           std::string_view coll);

// The 2d parameters of the first key-pattern field valued "2d", or none.
std::optional<Geo2dParams> geo2d_params(const core::Document& key_pattern,
                                        const core::Document& options);

// A copy of the row's "key" when it is a document.
std::optional<core::Document> index_key_pattern_of(const core::Document& row);

// Same field names in the same order; numbers compared as direction numbers
// (so 1 and 1.9 are equal), any other value by type and content.
bool key_patterns_equal(const core::Document& a, const core::Document& b);

// The row {key: key_pattern, options: options}.
core::Document index_catalog_row(core::Document key_pattern, core::Document options);

// Positions `cursor` (on the index catalog table) at the row of `name`: the
// row's stored bytes, or none when there is no such row.
Result<std::optional<core::Bytes>> seek_index_catalog_row(wt::WtCursor& cursor,
                                                          std::string_view db,
                                                          std::string_view coll,
                                                          std::string_view name);

// One row by key: its decoded document, or none when there is no such row.
Result<std::optional<core::Document>> read_index_catalog_row(wt::WtSession& session,
                                                             std::string_view db,
                                                             std::string_view coll,
                                                             std::string_view name);
// Writes (or overwrites) one row.
Result<void> write_index_catalog_row(wt::WtSession& session, CatalogChangeScope& catalog_scope,
                                     std::string_view db, std::string_view coll,
                                     std::string_view name, const core::Document& row);

}  // namespace orvandel::storage
