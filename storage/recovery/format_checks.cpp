#include "storage/recovery/format_checks.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "storage/common/catalog.hpp"
#include "storage/common/catalog_cache.hpp"
#include "storage/common/diagnostics.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/table_access.hpp"
#include "storage/common/tables.hpp"
#include "storage/documents/document_store.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

constexpr std::string_view kMetadataUri = "metadata:";

std::string shard_format_message(std::string_view uri) {
  return "OrvandelDB storage at this path was written by a build before the RecordId doc-table "
         "change: '" +
         std::string(uri) +
         "' is keyed 'SSu' but this build requires 'SSq'. There is no in-place upgrade (pre-1.0 "
         "beta, no migration) \u2014 start from a fresh data directory or downgrade to the build "
         "that wrote it.";
}

std::string index_format_message(std::string_view index, std::string_view db,
                                 std::string_view coll, int format) {
  return "OrvandelDB storage at this path has index entries written by a build before the "
         "RecordId index-entry change: index '" +
         std::string(index) + "' on '" + std::string(db) + "." + std::string(coll) +
         "' is entryFormat " + std::to_string(format) + ", but this build requires " +
         std::to_string(kRequiredIndexEntryFormat) +
         ". There is no in-place upgrade (pre-1.0 beta, no migration) \u2014 start from a fresh "
         "data directory, drop and recreate the indexes, or downgrade to the build that wrote "
         "it.";
}

// A catalog row's entry format: options.entryFormat when it is a 32-bit
// integer, 1 otherwise (rows written before the field existed).
int entry_format_of(const core::Document& row) {
  const core::Value* options = row.get("options");
  const core::Document* doc = options ? options->as_document() : nullptr;
  if (doc == nullptr) return 1;
  const core::Value* format = doc->get("entryFormat");
  const auto* value = format ? format->get_if<std::int32_t>() : nullptr;
  return value ? *value : 1;
}

// The configuration of `uri` through an open metadata cursor; none when the
// lookup fails (the object does not exist).
Result<std::optional<std::string>> lookup_config(wt::WtCursor& metadata, std::string_view uri) {
  ORV_TRY(metadata.reset());
  if (!metadata.set_key_s(uri) || !metadata.search()) return std::optional<std::string>();
  auto config = ORV_TRY(metadata.get_value_s());
  return std::optional<std::string>(std::move(config));
}

// The column group names of a table's configuration: "colgroups=(a,b)"
// gives a and b; an empty list gives one unnamed group, the default.
std::vector<std::string> column_groups_of(std::string_view config) {
  constexpr std::string_view kKey = "colgroups=";
  const std::size_t at = config.find(kKey);
  std::string_view rest = at == std::string_view::npos ? "" : config.substr(at + kKey.size());
  if (!rest.starts_with('(')) return {""};
  rest = rest.substr(1, rest.find(')') - 1);
  std::vector<std::string> groups;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    groups.emplace_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
  }
  if (groups.empty()) groups.emplace_back();
  return groups;
}

struct LegacyRow {
  std::string db;
  std::string coll;
  core::Bytes id_key;
  core::Bytes doc;
};

// Every row of the legacy table in key order; none when the table is not in
// the legacy layout (a table created by this build is keyed SSq and is never
// written, and reading its keys as SSu would misread them).
Result<std::vector<LegacyRow>> read_legacy_rows(wt::WtSession& session) {
  auto config = ORV_TRY(object_config(session, kLegacyDocumentsTable));
  if (!config || key_format_of(*config) != "SSu") return std::vector<LegacyRow>();
  auto cursor = ORV_TRY(session.open_cursor(kLegacyDocumentsTable));
  std::vector<LegacyRow> rows;
  ORV_TRY(for_each_row(cursor, [&](wt::WtCursor& c) -> Result<bool> {
    auto key = ORV_TRY(c.get_key_ssu());
    auto value = ORV_TRY(c.get_value_u());
    auto& [db, coll, id_key] = key;
    rows.push_back(LegacyRow{std::move(db), std::move(coll), std::move(id_key), std::move(value)});
    return true;
  }));
  return rows;
}

// Copies one legacy row into its shard table under `record_id` unless that
// shard row already exists (a resumed migration never overwrites).
Result<void> copy_into_shard(wt::WtSession& session, const LegacyRow& row, RecordId record_id) {
  auto cursor = ORV_TRY(session.open_cursor(doc_table_uri(row.db, row.coll)));
  ORV_TRY(cursor.set_key_ssq(row.db, row.coll, record_id));
  auto found = cursor.search();
  if (found) return {};
  if (found.error().code != wt::kNotFound) {
    return std::unexpected(StorageError::from_wt(found.error()));
  }
  ORV_TRY(cursor.set_key_ssq(row.db, row.coll, record_id));
  cursor.set_value_u(frame_doc_value(row.id_key, row.doc));
  ORV_TRY(cursor.insert());
  return {};
}

Result<void> put_natural_seq(wt::WtSession& session, const LegacyRow& row, RecordId record_id) {
  auto cursor = ORV_TRY(session.open_cursor(kNaturalSeqTable));
  ORV_TRY(cursor.set_key_ssu(row.db, row.coll, row.id_key));
  cursor.set_value_q(record_id);
  ORV_TRY(cursor.insert());
  return {};
}

}  // namespace

std::optional<std::string> key_format_of(std::string_view config) {
  constexpr std::string_view kKey = "key_format=";
  std::size_t at = config.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = config.substr(at + kKey.size());
  rest = rest.substr(0, rest.find(','));
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  std::size_t first = rest.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::string();
  std::size_t last = rest.find_last_not_of(kSpace);
  return std::string(rest.substr(first, last - first + 1));
}

Result<std::optional<std::string>> object_config(wt::WtSession& session, std::string_view uri) {
  auto metadata = ORV_TRY(session.open_cursor(kMetadataUri));
  return lookup_config(metadata, uri);
}

Result<void> drop_incomplete_tables(wt::WtSession& session, std::string_view home) {
  std::map<std::string, std::string> objects;
  {
    auto metadata = ORV_TRY(session.open_cursor(kMetadataUri));
    ORV_TRY(for_each_row(metadata, [&](wt::WtCursor& row) -> Result<bool> {
      auto key = ORV_TRY(row.get_key_s());
      auto config = ORV_TRY(row.get_value_s());
      objects.emplace(std::move(key), std::move(config));
      return true;
    }));
  }
  constexpr std::string_view kTablePrefix = "table:";
  for (const auto& [uri, config] : objects) {
    if (!uri.starts_with(kTablePrefix)) continue;
    const std::string name = uri.substr(kTablePrefix.size());
    const bool complete = std::ranges::all_of(column_groups_of(config), [&](const std::string& group) {
      return objects.contains("colgroup:" + name + (group.empty() ? "" : ":" + group));
    });
    if (complete) continue;
    ORV_TRY(session.drop(uri));
    if (!objects.contains("file:" + name + ".wt")) {
      std::error_code ignored;
      std::filesystem::remove(std::filesystem::path(home) / (name + ".wt"), ignored);
    }
    report_diagnostic("dropped " + uri + ", whose creation a crash interrupted");
  }
  return {};
}

Result<void> check_doc_table_format(wt::WtSession& session) {
  auto metadata = ORV_TRY(session.open_cursor(kMetadataUri));
  for (int shard = 0; shard < kDocShardCount; ++shard) {
    std::string uri = doc_shard_table_name(shard);
    auto config = ORV_TRY(lookup_config(metadata, uri));
    if (!config) continue;
    if (key_format_of(*config) == "SSu") {
      return std::unexpected(StorageError::internal(shard_format_message(uri)));
    }
  }
  return {};
}

Result<void> check_index_entry_format(wt::WtSession& session) {
  auto cursor = ORV_TRY(session.open_cursor(kIndexesTable));
  std::optional<StorageError> refused;
  ORV_TRY(for_each_row(cursor, [&](wt::WtCursor& c) -> Result<bool> {
    auto key = ORV_TRY(c.get_key_sss());
    auto value = ORV_TRY(c.get_value_u());
    core::Document row;
    if (!value.empty()) {
      auto decoded = ORV_TRY(decode_stored_doc(value));
      row = std::move(decoded);
    }
    int format = entry_format_of(row);
    if (format >= kRequiredIndexEntryFormat) return true;
    const auto& [db, coll, index] = key;
    refused = StorageError::internal(index_format_message(index, db, coll, format));
    return false;
  }));
  if (refused) return std::unexpected(std::move(*refused));
  return {};
}

Result<void> migrate_legacy_documents(wt::WtSession& session, const BatchAdmission& admission,
                                      bool data_nonlogged) {
  auto rows = ORV_TRY(read_legacy_rows(session));
  if (rows.empty()) return {};
  // The handle and its catalog cache do not exist yet: the catalog rows made
  // here are noted in a cache of the migration's own, which nothing reads.
  CatalogCache unread_cache;
  CatalogChangeScope catalog_scope(unread_cache);

  // New record ids go above every stored one, so that documents already in
  // the shard tables (from an interrupted run or otherwise) stay untouched.
  auto highest = ORV_TRY(highest_record_id(session));
  RecordId next_record_id = highest + 1;

  // Each namespace becomes a collection (its catalog row and shard table)
  // in the batch of its first row: rows under a name without a catalog row
  // belong to no collection. A failed batch ends the migration, so what
  // these note of it is not used again.
  std::set<std::pair<std::string, std::string>> collections;
  auto legacy = ORV_TRY(session.open_cursor(kLegacyDocumentsTable));
  auto move_row = [&](const LegacyRow& row) -> Result<void> {
    if (collections.emplace(row.db, row.coll).second) {
      ORV_TRY(ensure_collection(session, catalog_scope, row.db, row.coll, data_nonlogged,
                                ignore_blocking()));
    }
    auto existing = ORV_TRY(natural_seq_lookup(session, row.db, row.coll, row.id_key));
    RecordId record_id = existing.value_or(next_record_id);
    if (!existing) {
      ++next_record_id;
      // The natural-order row goes first: a run of a build that committed
      // each write by itself is resumed under the same record id instead of
      // leaving an orphaned document row behind.
      ORV_TRY(put_natural_seq(session, row, record_id));
    }
    ORV_TRY(copy_into_shard(session, row, record_id));
    ORV_TRY(legacy.reset());
    ORV_TRY(legacy.set_key_ssu(row.db, row.coll, row.id_key));
    if (auto removed = legacy.remove(); !removed && removed.error().code != wt::kNotFound) {
      return std::unexpected(StorageError::from_wt(removed.error()));
    }
    return {};
  };

  for (std::size_t next = 0; next < rows.size();) {
    auto batch = [&]() -> Result<void> {
      BatchFill fill;
      for (; next < rows.size() && !fill.full(); ++next) {
        const LegacyRow& row = rows[next];
        ORV_TRY(move_row(row));
        fill.add(row.db.size() + row.coll.size() + row.id_key.size() + row.doc.size());
      }
      return {};
    };
    ORV_TRY(run_admitted_transaction(admission.guard, session, admission.write_class, batch));
  }
  return {};
}

}  // namespace orvandel::storage
