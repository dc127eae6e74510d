/*
 * Loads, writes and removes one row of the oplog meta table on the caller's session, and at close
 * picks between removing that row and rewriting it as closed.
 */
#include "storage/oplog/async_session.hpp"

#include "storage/common/tables.hpp"
#include "storage/oplog/state.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {

std::optional<AsyncSessionRow> load_async_session_row(wt::WtSession& session) {
  // A failed read, a missing row and a row without first_seq all give the same empty answer.
  auto doc = read_oplog_meta_row(session, kOplogMetaAsyncKey);
  if (!doc || !*doc) return std::nullopt;
  std::optional<std::int64_t> first_seq = meta_integer_field(**doc, "first_seq");
  if (!first_seq) return std::nullopt;
  return AsyncSessionRow{.first_seq = *first_seq, .closed = meta_flag_field(**doc, "closed")};
}

Result<void> write_async_session_row(wt::WtSession& session, const AsyncSessionRow& row) {
  core::Document doc;
  doc.append("first_seq", row.first_seq);
  if (row.closed) doc.append("closed", true);
  return put_oplog_meta_row(session, kOplogMetaAsyncKey, doc);
}

Result<void> remove_async_session_row(wt::WtSession& session) {
  auto cursor = ORV_TRY(session.open_cursor(kOplogMetaTable));
  ORV_TRY(cursor.set_key_s(kOplogMetaAsyncKey));
  auto removed = cursor.remove();
  if (!removed && removed.error().code != wt::kNotFound) {
    return std::unexpected(StorageError::from_wt(removed.error()));
  }
  return {};
}

Result<void> end_async_session(wt::WtSession& session, bool gave_up) {
  std::optional<AsyncSessionRow> row = load_async_session_row(session);
  // Marking keeps the stored first_seq, hence the read beforehand: with 41 stored, giving up
  // leaves 41 plus closed. Without a row there is no number to mark.
  if (!gave_up || !row) return remove_async_session_row(session);
  return write_async_session_row(session, {row->first_seq, true});
}

}  // namespace orvandel::storage
