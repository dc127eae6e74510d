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

StorageError wt_error(const wt::WtError& error) { return StorageError::from_wt(error); }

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
  auto doc = decode_stored_doc(bytes);
  if (!doc) return std::unexpected(std::move(doc.error()));
  PendingDdl work{std::move(db), std::move(coll), std::nullopt};
  const std::string* kind = field_as<std::string>(*doc, "kind");
  if (kind != nullptr && *kind == kDropKind) return work;
  const std::string* src_db = field_as<std::string>(*doc, "from_db");
  const std::string* src_coll = field_as<std::string>(*doc, "from_coll");
  const core::Document* options = field_as<core::Document>(*doc, "options");
  const bool* cleared = field_as<bool>(*doc, "target_cleared");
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
  auto cursor = open_cursor_if_exists(session, kPendingDdlTable);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  std::vector<PendingDdl> pending;
  if (!*cursor) return pending;
  auto walked = for_each_row(**cursor, [&](wt::WtCursor& row) -> Result<bool> {
    auto key = row.get_key_ss();
    if (!key) return std::unexpected(wt_error(key.error()));
    auto value = row.get_value_u();
    if (!value) return std::unexpected(wt_error(value.error()));
    auto work = decode_work(std::move(std::get<0>(*key)), std::move(std::get<1>(*key)), *value);
    if (!work) return std::unexpected(std::move(work.error()));
    pending.push_back(std::move(*work));
    return true;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return pending;
}

Result<void> remove_pending_row(wt::WtSession& session, std::string_view db,
                                std::string_view coll) {
  auto cursor = session.open_cursor(kPendingDdlTable);
  if (!cursor) return std::unexpected(wt_error(cursor.error()));
  if (auto set = cursor->set_key_ss(db, coll); !set) return std::unexpected(wt_error(set.error()));
  if (auto removed = cursor->remove(); !removed && removed.error().code != wt::kNotFound) {
    return std::unexpected(wt_error(removed.error()));
  }
  return {};
}

Result<void> record_pending_ddl(wt::WtSession& session, const PendingDdl& work) {
  auto bytes = encode_doc_id_first(work_document(work));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto cursor = session.open_cursor(kPendingDdlTable);
  if (!cursor) return std::unexpected(wt_error(cursor.error()));
  if (auto set = cursor->set_key_ss(work.db, work.coll); !set) {
    return std::unexpected(wt_error(set.error()));
  }
  cursor->set_value_u(*bytes);
  return from_wt_result(cursor->insert());
}

Result<bool> has_pending_ddl(wt::WtSession& session, std::string_view db, std::string_view coll) {
  auto pending = load_pending_ddl(session);
  if (!pending) return std::unexpected(std::move(pending.error()));
  for (const PendingDdl& work : *pending) {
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
