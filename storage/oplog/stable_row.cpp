/*
 * Maps the stable row to and from a document on top of the shared meta-row helpers, which do the
 * table access.
 */
#include "storage/oplog/stable_row.hpp"

#include "storage/oplog/state.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {

std::optional<StableRow> load_stable_row(wt::WtSession& session) {
  auto doc = read_oplog_meta_row(session, kOplogMetaStableKey);
  if (!doc || !*doc) return std::nullopt;
  std::optional<std::int64_t> seq = meta_integer_field(**doc, "stable_seq");
  // stable_seq alone decides whether a row counts: without it, even a true data_nonlogged is
  // dropped.
  if (!seq) return std::nullopt;
  return StableRow{.stable_seq = *seq, .data_nonlogged = meta_flag_field(**doc, "data_nonlogged")};
}

core::Document stable_row_doc(const StableRow& row) {
  core::Document doc;
  doc.append("stable_seq", row.stable_seq);
  doc.append("data_nonlogged", row.data_nonlogged);
  return doc;
}

Result<void> write_stable_row(wt::WtSession& session, const StableRow& row) {
  return put_oplog_meta_row(session, kOplogMetaStableKey, stable_row_doc(row));
}

}  // namespace orvandel::storage
