#include "storage/ddl/namespace_rows.hpp"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storage/common/catalog_cache.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/key_range.hpp"
#include "storage/common/table_access.hpp"
#include "storage/common/tables.hpp"
#include "storage/ddl/steps.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

constexpr std::string_view kRawCursor = "raw";

// The packed-key prefix of the namespace's rows. A name with a NUL inside
// cannot be a string column (and would make prefixes ambiguous).
Result<std::string> key_prefix(std::string_view db, std::string_view coll) {
  if (db.find('\0') != std::string_view::npos || coll.find('\0') != std::string_view::npos) {
    return std::unexpected(StorageError::from_wt(wt::WtError::interior_nul()));
  }
  std::string prefix(db);
  prefix += '\0';
  prefix += coll;
  prefix += '\0';
  return prefix;
}

// The tables besides the document shards whose keys begin with the
// namespace.
constexpr std::array<std::string_view, 4> kSharedNamespaceTables = {
    kNaturalSeqTable, kIndexesTable, kIndexEntriesTable, kNaturalTable};

// The tables a namespace has rows in, its document shard table first.
std::vector<std::string> namespace_tables(std::string_view db, std::string_view coll) {
  std::vector<std::string> tables{doc_table_uri(db, coll)};
  tables.insert(tables.end(), kSharedNamespaceTables.begin(), kSharedNamespaceTables.end());
  return tables;
}

struct RawRow {
  std::string key;
  std::string value;
};

// The rows under `prefix` from the first key at or after `from`, up to the
// batch limits.
Result<std::vector<RawRow>> read_batch(wt::WtCursor& cursor, std::string_view prefix,
                                       std::string_view from) {
  std::vector<RawRow> rows;
  ORV_TRY(cursor.reset());
  std::size_t bytes = 0;
  auto take = [&](wt::WtCursor& row, std::string_view rest) -> Result<bool> {
    if (rows.size() >= kRowsPerBatch || bytes >= kBytesPerBatch) return false;
    std::string key;
    key.reserve(prefix.size() + rest.size());
    key.append(prefix).append(rest);
    auto value = ORV_TRY(row.get_value_u());
    bytes += key.size() + value.size();
    rows.push_back(RawRow{std::move(key), std::move(value)});
    return true;
  };
  ORV_TRY(walk_raw_prefix(cursor, prefix, from, take));
  return rows;
}

// The cursor lets go of its position (and of the page memory it pointed
// into) before it is given the key.
Result<void> remove_raw(wt::WtCursor& cursor, std::string_view key) {
  ORV_TRY(cursor.reset());
  cursor.set_key_raw(key);
  if (auto removed = cursor.remove(); !removed && removed.error().code != wt::kNotFound) {
    return std::unexpected(StorageError::from_wt(removed.error()));
  }
  return {};
}

// Takes the rows under `prefix` out of the reader's table batch by batch:
// each batch is read, handed row by row to `carry` (which may write the row
// elsewhere), and removed, in one transaction.
template <class Carry>
Result<void> drain_prefix(wt::WtSession& session, wt::WtCursor& reader, std::string_view prefix,
                          Carry&& carry) {
  std::string from(prefix);
  for (;;) {
    ORV_TRY(session.begin_transaction());
    auto batch = [&]() -> Result<std::vector<RawRow>> {
      auto rows = ORV_TRY(read_batch(reader, prefix, from));
      for (const RawRow& row : rows) {
        ORV_TRY(carry(row));
        ORV_TRY(remove_raw(reader, row.key));
      }
      return rows;
    }();
    if (!batch || batch->empty()) {
      (void)session.rollback_transaction();
      if (!batch) return std::unexpected(std::move(batch.error()));
      return {};
    }
    ORV_TRY(session.commit_transaction());
    ddl_step("rows");
    // Every row before this key is gone: the next batch starts here rather
    // than stepping over the removed rows again.
    from = std::move(batch->back().key);
  }
}

// Adds the namespace of every row of the table to `found`. The key of the
// first row of each namespace gives its prefix; the walk then searches for
// the prefix with its final NUL raised to 0x01, which is past every key
// under it and at most the next namespace's first key.
Result<void> collect_namespaces(wt::WtCursor& cursor,
                                std::set<std::pair<std::string, std::string>>& found) {
  auto first = ORV_TRY(cursor.next());
  bool on_row = first;
  while (on_row) {
    auto key = ORV_TRY(cursor.get_key_raw());
    const std::size_t db_end = key.find('\0');
    const std::size_t coll_end =
        db_end == std::string::npos ? std::string::npos : key.find('\0', db_end + 1);
    if (coll_end == std::string::npos) {
      return std::unexpected(StorageError::internal("a row key without a namespace"));
    }
    found.emplace(key.substr(0, db_end), key.substr(db_end + 1, coll_end - db_end - 1));
    std::string past = key.substr(0, coll_end);
    past += '\x01';
    ORV_TRY(cursor.reset());
    cursor.set_key_raw(past);
    on_row = ORV_TRY(seek_at_or_after(cursor));
  }
  return {};
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> namespaces_with_rows(
    wt::WtSession& session) {
  std::vector<std::string> tables;
  for (int shard = 0; shard < kDocShardCount; ++shard) {
    tables.push_back(doc_shard_table_name(shard));
  }
  tables.insert(tables.end(), kSharedNamespaceTables.begin(), kSharedNamespaceTables.end());
  std::set<std::pair<std::string, std::string>> found;
  for (const std::string& uri : tables) {
    auto cursor = ORV_TRY(open_cursor_if_exists(session, uri, kRawCursor));
    if (!cursor) continue;
    ORV_TRY(collect_namespaces(*cursor, found));
  }
  return std::vector<std::pair<std::string, std::string>>(found.begin(), found.end());
}

Result<void> purge_collection_data(wt::WtSession& session, CatalogChangeScope& catalog_scope,
                                   std::string_view db, std::string_view coll) {
  auto prefix = ORV_TRY(key_prefix(db, coll));
  catalog_scope.note_change(db, coll);  // its index rows go too
  for (const std::string& uri : namespace_tables(db, coll)) {
    auto cursor = ORV_TRY(open_cursor_if_exists(session, uri, kRawCursor));
    if (!cursor) continue;
    ORV_TRY(
        drain_prefix(session, *cursor, prefix, [](const RawRow&) -> Result<void> { return {}; }));
  }
  return {};
}

Result<void> move_namespace_rows(wt::WtSession& session, CatalogChangeScope& catalog_scope,
                                 std::string_view src_db, std::string_view src_coll,
                                 std::string_view dst_db, std::string_view dst_coll,
                                 bool data_nonlogged) {
  auto src_prefix = ORV_TRY(key_prefix(src_db, src_coll));
  auto dst_prefix = ORV_TRY(key_prefix(dst_db, dst_coll));
  // The index rows move with the rest.
  catalog_scope.note_change(src_db, src_coll);
  catalog_scope.note_change(dst_db, dst_coll);
  const std::vector<std::string> sources = namespace_tables(src_db, src_coll);
  const std::vector<std::string> targets = namespace_tables(dst_db, dst_coll);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    auto reader = ORV_TRY(open_cursor_if_exists(session, sources[i], kRawCursor));
    if (!reader) continue;
    if (i == 0) {
      // The target's shard table, which only document rows need.
      ORV_TRY(session.create(targets[i], doc_table_config(data_nonlogged)));
    }
    auto writer = ORV_TRY(session.open_cursor(targets[i], kRawCursor));
    std::string key = dst_prefix;
    ORV_TRY(drain_prefix(session, *reader, src_prefix, [&](const RawRow& row) -> Result<void> {
      key.resize(dst_prefix.size());
      key.append(row.key, src_prefix.size());
      writer.set_key_raw(key);
      writer.set_value_u(row.value);
      ORV_TRY(writer.insert());
      return {};
    }));
  }
  return {};
}

}  // namespace orvandel::storage
