/*
 * Searches the stored index entries for each key a document would add to an index that enforces
 * uniqueness, and describes the first clash found. check_unique_constraints takes the raw keys
 * from DocumentKeys and hands them, escaped, to key_taken, which seeks with one cursor shared by
 * all the indexes and keys of the call. Only after a hit does duplicate_key_value work backwards
 * from the raw key to the field values that made it, so the search through value combinations is
 * paid for on a conflict alone.
 */
#include "storage/index/unique.hpp"

#include <algorithm>

#include "core/paths.hpp"
#include "core/sortkey.hpp"
#include "storage/common/key_range.hpp"
#include "storage/common/tables.hpp"
#include "storage/index/combinations.hpp"
#include "storage/index/keys.hpp"

namespace orvandel::storage {

namespace {

// Whether an entry other than the document's own has the key part
// `escaped`. The cursor is reused across keys.
Result<bool> key_taken(wt::WtCursor& cursor, std::string_view db, std::string_view coll,
                       std::string_view index, std::string_view escaped,
                       std::optional<RecordId> own_record) {
  // The cursor may still stand where the walk for the previous key stopped.
  ORV_TRY(cursor.reset());
  core::Bytes probe(escaped);
  // The seek starts at the escaped key followed by 00 00. An entry that merely begins with the
  // same bytes is ruled out by the comparison of the whole key part below.
  probe.append(2, '\0');
  ORV_TRY(cursor.set_key_sssu(db, coll, index, probe));
  bool taken = false;
  ORV_TRY(walk_at_or_after(cursor, [&](wt::WtCursor& row) -> Result<bool> {
    auto key = ORV_TRY(row.get_key_sssu());
    const auto& [row_db, row_coll, row_index, entry_key] = key;
    // Returning false ends the walk. Rows are sorted by database, collection, index and key, so
    // the first row of another index means no further candidate can follow.
    if (row_db != db || row_coll != coll || row_index != index) return false;
    const EntryKeyParts parts = split_entry_key(entry_key);
    if (parts.key_part != escaped) return false;
    // The document's own entry does not end the walk, because another record may hold the same key
    // after it. With own record 7 and entries for 7 and 9, the first leaves `taken` false and goes
    // on, the second sets it and stops. An entry without a record id counts as another record's.
    const bool own = own_record && parts.record_id && *parts.record_id == *own_record;
    taken = !own;
    return own;
  }));
  return taken;
}

core::Document values_at_paths(const core::Document& doc, const std::vector<KeyField>& fields) {
  core::Document out;
  for (const KeyField& f : fields) {
    const core::Value* v = core::get_path(doc, f.path);
    out.insert(f.path, v == nullptr ? core::Value() : *v);
  }
  return out;
}

}  // namespace

Result<std::optional<UniqueConflict>> check_unique_constraints(wt::WtSession& session,
                                                               std::string_view db,
                                                               std::string_view coll,
                                                               DocumentKeys& keys,
                                                               std::optional<RecordId> own_record) {
  std::optional<wt::WtCursor> cursor;  // opened at the first index to check
  const std::vector<IndexWriteSpec>& indexes = keys.indexes();
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const IndexWriteSpec& index = indexes[i];
    if (!index.enforces_unique()) continue;
    if (!cursor) {
      auto opened = ORV_TRY(session.open_cursor(kIndexEntriesTable));
      cursor.emplace(std::move(opened));
    }
    const IndexKeys* in_index = ORV_TRY(keys.in(i));
    // The table holds escaped keys, so the search gets the escaped form, while the raw form goes
    // to duplicate_key_value, which compares unescaped joined parts.
    for (const core::Bytes& raw : in_index->unique_keys()) {
      auto taken = ORV_TRY(
          key_taken(*cursor, db, coll, index.name, core::escape_key_bytes(raw), own_record));
      if (taken) {
        return UniqueConflict{index.name, index.key_pattern,
                              duplicate_key_value(keys.doc(), index.key_pattern, raw)};
      }
    }
  }
  return std::optional<UniqueConflict>();
}

// List i belongs to the i-th field of the pattern, and duplicate_key_value relies on that pairing
// with its `fields`. The lists hold non-owning pointers.
std::vector<std::vector<const core::Value*>> key_field_value_lists(
    const core::Document& doc, const core::Document& key_pattern) {
  std::vector<std::vector<const core::Value*>> out;
  out.reserve(key_pattern.size());
  for (const core::Field& f : key_pattern) out.push_back(key_field_values(doc, f.name).values);
  return out;
}

core::Document duplicate_key_value(const core::Document& doc, const core::Document& key_pattern,
                                   std::string_view raw_key) {
  const std::vector<KeyField> fields = key_pattern_directions(key_pattern);
  const auto lists = key_field_value_lists(doc, key_pattern);
  std::vector<std::size_t> sizes;
  for (const auto& list : lists) sizes.push_back(list.size());
  // Lists of 200 and 60 values would make 12000 combinations, too many to try, so the plain path
  // values are reported instead.
  if (!bounded_combinations(sizes)) return values_at_paths(doc, fields);

  std::optional<core::Document> found;
  std::vector<core::Bytes> parts(lists.size());
  // The callback returns true to try the next combination and false to stop. With lists {1, 2} and
  // {5} and the raw key of (2, 5), positions {0, 0} do not match and {1, 0} do, which reports 2
  // and 5 under their paths.
  for_each_combination(sizes, [&](const std::vector<std::size_t>& at) {
    for (std::size_t i = 0; i < lists.size(); ++i) {
      // The direction must be applied here as well: the raw key was built with it, so a descending
      // field encoded as ascending would not compare equal.
      auto part = core::encode_sort_key_dir(*lists[i][at[i]], fields[i].direction);
      if (!part) return true;  // a value without a key cannot be the clash
      parts[i] = std::move(*part);
    }
    if (join_key_parts(parts) != raw_key) return true;
    found.emplace();
    for (std::size_t i = 0; i < lists.size(); ++i) found->insert(fields[i].path, *lists[i][at[i]]);
    return false;
  });
  if (found) return std::move(*found);
  return values_at_paths(doc, fields);
}

}  // namespace orvandel::storage
