#include "storage/oplog/stable_row.hpp"

#include "storage/documents.hpp"
#include "storage/oplog/state.hpp"
#include "storage/tables.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {

std::optional<StableRow> load_stable_row(wt::WtSession& session) {
  auto cursor = session.open_cursor(kOplogMetaTable);
  if (!cursor || !cursor->set_key_s(kOplogMetaStableKey) || !cursor->search()) {
    return std::nullopt;
  }
  auto value = cursor->get_value_u();
  if (!value) return std::nullopt;
  auto doc = decode_stored_doc(*value);
  if (!doc) return std::nullopt;
  StableRow row;
  const core::Value* seq = doc->get("stable_seq");
  if (seq == nullptr) return std::nullopt;
  if (const auto* i64 = seq->get_if<std::int64_t>()) {
    row.stable_seq = *i64;
  } else if (const auto* i32 = seq->get_if<std::int32_t>()) {
    row.stable_seq = *i32;
  } else {
    return std::nullopt;
  }
  const core::Value* flag = doc->get("data_nonlogged");
  const bool* nonlogged = flag ? flag->get_if<bool>() : nullptr;
  row.data_nonlogged = nonlogged != nullptr && *nonlogged;
  return row;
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
