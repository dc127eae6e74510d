/*
 * Stores unfinished drops and renames as rows of one table and reads them back. Recording turns
 * the work into a BSON value under its namespace key; loading scans the whole table and rebuilds
 * each piece of work from key and value together. The namespace check is built on that load, so a
 * single undecodable row makes the check fail for every namespace. No function here begins or
 * commits a transaction: that is left to the code that owns the session.
 */
#include "storage/common/pending_rows.hpp"

#include <tuple>
#include <utility>

#include "storage/common/doc_rows.hpp"
#include "storage/common/table_access.hpp"
#include "storage/common/tables.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

constexpr std::string_view kDropKind = "drop";
constexpr std::string_view kRenameKind = "rename";

// Leaves out db and coll, which the row's key already holds. The field names and value types must
// stay in step with decode_work, which reads them back.
core::Document work_document(const PendingDdl& work) {
  core::Document doc;
  if (!work.rename) {
    doc.append("kind", std::string(kDropKind));
    return doc;
  }
  doc.append("kind", std::string(kRenameKind));
  doc.append("from_db", work.rename->src_db);
  doc.append("from_coll", work.rename->src_coll);
  doc.append("options", work.rename->options);
  doc.append("target_cleared", work.rename->target_cleared);
  return doc;
}

Result<PendingDdl> decode_work(std::string db, std::string coll, std::string_view bytes) {
  auto doc = ORV_TRY(decode_stored_doc(bytes));
  PendingDdl work{std::move(db), std::move(coll), std::nullopt};
  const std::string* kind = field_as<std::string>(doc, "kind");
  // A drop returns here, before the rename fields are looked at, since its value holds nothing but
  // the kind.
  if (kind != nullptr && *kind == kDropKind) return work;
  const std::string* src_db = field_as<std::string>(doc, "from_db");
  const std::string* src_coll = field_as<std::string>(doc, "from_coll");
  const core::Document* options = field_as<core::Document>(doc, "options");
  const bool* cleared = field_as<bool>(doc, "target_cleared");
  // An unknown kind or one absent field rejects the row, so a partly described rename is never
  // handed on as work.
  if (kind == nullptr || *kind != kRenameKind || src_db == nullptr || src_coll == nullptr ||
      options == nullptr || cleared == nullptr) {
    return std::unexpected(StorageError::internal("pending drop or rename of " +
                                                  namespace_text(work.db, work.coll) +
                                                  " is not readable"));
  }
  work.rename = PendingRename{*src_db, *src_coll, *options, *cleared};
  return work;
}

}  // namespace

Result<std::vector<PendingDdl>> load_pending_ddl(wt::WtSession& session) {
  auto cursor = ORV_TRY(open_cursor_if_exists(session, kPendingDdlTable));
  std::vector<PendingDdl> pending;
  if (!cursor) return pending;
  ORV_TRY(for_each_row(*cursor, [&](wt::WtCursor& row) -> Result<bool> {
    auto key = ORV_TRY(row.get_key_ss());
    auto value = ORV_TRY(row.get_value_u());
    auto work =
        ORV_TRY(decode_work(std::move(std::get<0>(key)), std::move(std::get<1>(key)), value));
    pending.push_back(std::move(work));
    return true;
  }));
  return pending;
}

Result<void> remove_pending_row(wt::WtSession& session, std::string_view db,
                                std::string_view coll) {
  auto cursor = ORV_TRY(session.open_cursor(kPendingDdlTable));
  ORV_TRY(cursor.set_key_ss(db, coll));
  if (auto removed = cursor.remove(); !removed && removed.error().code != wt::kNotFound) {
    return std::unexpected(StorageError::from_wt(removed.error()));
  }
  return {};
}

Result<void> record_pending_ddl(wt::WtSession& session, const PendingDdl& work) {
  auto bytes = ORV_TRY(encode_doc_id_first(work_document(work)));
  auto cursor = ORV_TRY(session.open_cursor(kPendingDdlTable));
  ORV_TRY(cursor.set_key_ss(work.db, work.coll));
  cursor.set_value_u(bytes);
  ORV_TRY(cursor.insert());
  return {};
}

// Reads every row because a rename's source is stored only in the value, where a key search cannot
// find it. With a rename of a.x to a.y pending, the row is keyed (a, y): asking for a.y matches
// the key, asking for a.x matches the source, and both give true.
Result<bool> has_pending_ddl(wt::WtSession& session, std::string_view db, std::string_view coll) {
  auto pending = ORV_TRY(load_pending_ddl(session));
  for (const PendingDdl& work : pending) {
    if (work.db == db && work.coll == coll) return true;
    if (work.rename && work.rename->src_db == db && work.rename->src_coll == coll) return true;
  }
  return false;
}

StorageError pending_ddl_error(std::string_view db, std::string_view coll) {
  return StorageError::internal("collection " + namespace_text(db, coll) +
                                " has an unfinished drop or rename, which the next drop, "
                                "rename or open of the storage completes");
}

}  // namespace orvandel::storage
