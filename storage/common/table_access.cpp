/*
 * Opens a cursor with three outcomes kept apart: a cursor, an empty optional when WiredTiger
 * reports the table missing, and a StorageError for any other failure, so that a real error never
 * reads as an empty table.
 */
#include "storage/common/table_access.hpp"

namespace orvandel::storage {

Result<std::optional<wt::WtCursor>> open_cursor_if_exists(wt::WtSession& session,
                                                          std::string_view uri,
                                                          std::optional<std::string_view> config) {
  auto cursor = session.open_cursor(uri, config);
  if (cursor) return std::optional<wt::WtCursor>(std::move(*cursor));
  if (is_missing_table(cursor.error())) return std::optional<wt::WtCursor>();
  return std::unexpected(StorageError::from_wt(cursor.error()));
}

}  // namespace orvandel::storage
