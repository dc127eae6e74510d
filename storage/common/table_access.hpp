// Small helpers for reading tables that may not exist yet (document and
// oplog shard tables are created on first use): a missing table reads as
// empty, every other WiredTiger failure is passed on.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "storage/common/errors.hpp"
#include "storage/common/key_range.hpp"
#include "wt/cursor.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

// WiredTiger's answer to a cursor on a table that does not exist (ENOENT).
inline constexpr std::int32_t kNoSuchTable = 2;

inline bool is_missing_table(const wt::WtError& error) { return error.code == kNoSuchTable; }

// A cursor on the table, or none when the table does not exist.
inline Result<std::optional<wt::WtCursor>> open_cursor_if_exists(
    wt::WtSession& session, std::string_view uri,
    std::optional<std::string_view> config = std::nullopt) {
  auto cursor = session.open_cursor(uri, config);
  if (cursor) return std::optional<wt::WtCursor>(std::move(*cursor));
  if (is_missing_table(cursor.error())) return std::optional<wt::WtCursor>();
  return std::unexpected(StorageError::from_wt(cursor.error()));
}

// Steps through the remaining rows, calling `visit(cursor)` on each; stops
// early when it answers false. `visit` returns Result<bool>.
template <class Visit>
Result<void> for_each_row(wt::WtCursor& cursor, Visit&& visit) {
  auto first = ORV_TRY(cursor.next());
  return walk_rows(cursor, first, visit);
}

// Searches the key set on the cursor: true when the row exists, false on
// WT_NOTFOUND; any other failure is passed on, never taken for a missing row.
inline Result<bool> search_key_found(wt::WtCursor& cursor) {
  auto found = cursor.search();
  if (found) return true;
  if (found.error().code == wt::kNotFound) return false;
  return std::unexpected(StorageError::from_wt(found.error()));
}

// On a table keyed by one signed 64-bit number: the key the cursor stands on
// after a movement that answered `moved` (true: on a row), none when it
// stands on no row; the movement's failure is passed on.
inline Result<std::optional<std::int64_t>> int64_key_after(const wt::WtCursor& cursor,
                                                            Result<bool> moved) {
  if (!moved) return std::unexpected(std::move(moved.error()));
  if (!*moved) return std::optional<std::int64_t>();
  auto key = ORV_TRY(cursor.get_key_q());
  return std::optional<std::int64_t>(key);
}

// Steps a cursor over a table keyed by one signed 64-bit number: the key it
// then stands on, or none at the end of the table.
inline Result<std::optional<std::int64_t>> next_int64_key(wt::WtCursor& cursor) {
  auto more = ORV_TRY(cursor.next());
  return int64_key_after(cursor, more);
}

}  // namespace orvandel::storage
