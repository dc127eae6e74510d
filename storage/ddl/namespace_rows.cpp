/*
 * Handles a collection's rows across its document shard table and the shared tables by working on
 * raw key prefixes. Purge and move both build the packed prefix, go through the same table list
 * and drain each table in batches; a move also hands the drain a callback that writes the row
 * under the target's prefix. The size estimate goes over the same source tables without writing,
 * and a separate scan gathers the namespaces that still own rows. A table that does not exist is
 * skipped throughout.
 */
#include "storage/ddl/namespace_rows.hpp"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storage/common/catalog_cache.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/key_range.hpp"
#include "storage/common/row_batches.hpp"
#include "storage/common/table_access.hpp"
#include "storage/common/tables.hpp"
#include "storage/ddl/steps.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

constexpr std::string_view kRawCursor = "raw";

// The packed-key prefix of the namespace's rows.
Result<std::string> key_prefix(std::string_view db, std::string_view coll) {
  // For ("app", "users") the prefix is app, NUL, users, NUL: 10 bytes. The closing NUL keeps the
  // rows of "users2" out of the range.
  return ORV_TRY(wt::WtCursor::pack_strings({db, coll}));
}

// The tables besides the document shards whose keys begin with the
// namespace.
constexpr std::array<std::string_view, 4> kSharedNamespaceTables = {
    kNaturalSeqTable, kIndexesTable, kIndexEntriesTable, kNaturalTable};

// The tables a namespace has rows in, its document shard table first.
std::vector<std::string> namespace_tables(std::string_view db, std::string_view coll) {
  // Position matters: move_namespace_rows pairs the source and target lists by index and takes
  // index 0 to be the shard table.
  std::vector<std::string> tables{doc_table_uri(db, coll)};
  tables.insert(tables.end(), kSharedNamespaceTables.begin(), kSharedNamespaceTables.end());
  return tables;
}

// Takes the rows under `prefix` out of the reader's table in batches
// (row_batches.hpp), each committed batch a step.
Result<void> drain_prefix(wt::WtSession& session, const BatchAdmission& admission,
                          wt::WtCursor& reader, std::string_view prefix,
                          const CarryRow& carry = {}) {
  // With the default empty `carry` the rows are only removed; a move passes one that writes each
  // row elsewhere.
  return drain_raw_prefix(session, admission, reader, prefix, carry, [] { ddl_step("rows"); });
}

// Adds the namespace of every row of the table to `found`.
Result<void> collect_namespaces(wt::WtCursor& cursor,
                                std::set<std::pair<std::string, std::string>>& found) {
  // The 2 stands for the leading key columns, database and collection, so the walk yields one pair
  // per namespace rather than one per row.
  return walk_key_prefixes(
      cursor, 2,
      [&](std::string_view, const std::vector<std::string>& names) -> Result<void> {
        found.emplace(names[0], names[1]);
        return {};
      });
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> namespaces_with_rows(
    wt::WtSession& session) {
  std::vector<std::string> tables;
  for (int shard = 0; shard < kDocShardCount; ++shard) {
    tables.push_back(doc_shard_table_name(shard));
  }
  tables.insert(tables.end(), kSharedNamespaceTables.begin(), kSharedNamespaceTables.end());
  // A namespace usually turns up in several tables; the set keeps it once and also gives the
  // result its byte order.
  std::set<std::pair<std::string, std::string>> found;
  for (const std::string& uri : tables) {
    auto cursor = ORV_TRY(open_cursor_if_exists(session, uri, kRawCursor));
    if (!cursor) continue;
    ORV_TRY(collect_namespaces(*cursor, found));
  }
  return std::vector<std::pair<std::string, std::string>>(found.begin(), found.end());
}

Result<void> purge_collection_data(wt::WtSession& session, const BatchAdmission& admission,
                                   CatalogChangeScope& catalog_scope, std::string_view db,
                                   std::string_view coll) {
  auto prefix = ORV_TRY(key_prefix(db, coll));
  catalog_scope.note_change(db, coll);  // its index rows go too
  // Each table is drained on its own, so a failure leaves the earlier tables empty and the later
  // ones untouched. A second run finds nothing in the former and carries on.
  for (const std::string& uri : namespace_tables(db, coll)) {
    auto cursor = ORV_TRY(open_cursor_if_exists(session, uri, kRawCursor));
    if (!cursor) continue;
    ORV_TRY(drain_prefix(session, admission, *cursor, prefix));
  }
  return {};
}

Result<void> move_namespace_rows(wt::WtSession& session, const BatchAdmission& admission,
                                 CatalogChangeScope& catalog_scope,
                                 std::string_view src_db, std::string_view src_coll,
                                 std::string_view dst_db, std::string_view dst_coll,
                                 bool data_nonlogged) {
  auto src_prefix = ORV_TRY(key_prefix(src_db, src_coll));
  auto dst_prefix = ORV_TRY(key_prefix(dst_db, dst_coll));
  // The index rows move with the rest.
  catalog_scope.note_change(src_db, src_coll);
  // Both names are noted before the first batch, so a run that stops halfway has already recorded
  // the change for whatever it moved.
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
    // Source and target may share a table, as the shared tables always do, so writing needs a
    // cursor apart from the reader, whose position the drain depends on. The two namespaces must
    // differ, or the rows written would fall inside the range being drained.
    auto writer = ORV_TRY(session.open_cursor(targets[i], kRawCursor));
    std::string key = dst_prefix;
    ORV_TRY(drain_prefix(session, admission, *reader, src_prefix,
                         [&](const RawRow& row) -> Result<void> {
                           // The buffer is reused: this cuts off the previous row's tail and keeps
                           // the target prefix, then the source key is added from just past its
                           // own prefix. Moving app.old to app.new2, the first 8 bytes of the key
                           // give way to 9 and the rest follows unchanged.
                           key.resize(dst_prefix.size());
                           key.append(row.key, src_prefix.size());
                           writer.set_key_raw(key);
                           writer.set_value_u(row.value);
                           // The insert belongs to the batch that also takes the source row out,
                           // so an error returned here must reach the drain rather than be
                           // swallowed, or the row could be removed without its copy.
                           ORV_TRY(writer.insert());
                           return {};
                         }));
  }
  return {};
}

Result<std::uint64_t> namespace_move_bytes(wt::WtSession& session, std::string_view src_db,
                                           std::string_view src_coll, std::string_view dst_db,
                                           std::string_view dst_coll) {
  auto src_prefix = ORV_TRY(key_prefix(src_db, src_coll));
  auto dst_prefix = ORV_TRY(key_prefix(dst_db, dst_coll));
  std::uint64_t bytes = 0;
  // The list must stay the one move_namespace_rows drains, otherwise the room checked before a
  // rename would not match what the move writes.
  for (const std::string& uri : namespace_tables(src_db, src_coll)) {
    auto cursor = ORV_TRY(open_cursor_if_exists(session, uri, kRawCursor));
    if (!cursor) continue;
    bytes += ORV_TRY(raw_prefix_move_bytes(*cursor, src_prefix, dst_prefix));
  }
  return bytes;
}

}  // namespace orvandel::storage
