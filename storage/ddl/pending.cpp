#include "storage/ddl/pending.hpp"

#include <mutex>
#include <utility>

#include "storage/common/diagnostics.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/table_access.hpp"
#include "storage/common/tables.hpp"
#include "storage/ddl/commands.hpp"
#include "storage/ddl/locks.hpp"
#include "storage/ddl/namespace_rows.hpp"
#include "storage/ddl/steps.hpp"
#include "storage/oplog/entry_fields.hpp"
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

// None while the open of a home of an older build has not created the
// table yet (the legacy migration creates collections before it).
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

// Runs `body` in one transaction on the session.
template <class Body>
Result<void> in_transaction(wt::WtSession& session, Body&& body) {
  if (auto begun = session.begin_transaction(); !begun) {
    return std::unexpected(wt_error(begun.error()));
  }
  if (auto done = body(); !done) {
    (void)session.rollback_transaction();
    return done;
  }
  return from_wt_result(session.commit_transaction());
}

Result<void> complete_drop(wt::WtSession& session, const PendingDdl& work) {
  if (auto purged = purge_collection_data(session, work.db, work.coll); !purged) return purged;
  return remove_pending_row(session, work.db, work.coll);
}

Result<void> complete_rename(Storage& storage, wt::WtSession& session, PendingDdl work) {
  PendingRename& rename = *work.rename;
  if (!rename.target_cleared) {
    // What the target held before: a dropped target's rows, or rows of no
    // collection. Marked done before the first row moves in, since from then
    // on the target's rows are the source's.
    if (auto purged = purge_collection_data(session, work.db, work.coll); !purged) return purged;
    rename.target_cleared = true;
    if (auto marked = record_pending_ddl(session, work); !marked) return marked;
    ddl_step("target cleared");
  }
  if (auto moved = move_namespace_rows(session, rename.src_db, rename.src_coll, work.db,
                                       work.coll, storage.data_nonlogged_effective);
      !moved) {
    return moved;
  }
  if (auto made = session.create(doc_table_uri(work.db, work.coll),
                                 doc_table_config(storage.data_nonlogged_effective));
      !made) {
    return std::unexpected(wt_error(made.error()));
  }
  return in_transaction(session, [&]() -> Result<void> {
    if (auto put = put_collection_meta(session, work.db, work.coll, rename.options); !put) {
      return put;
    }
    return remove_pending_row(session, work.db, work.coll);
  });
}

}  // namespace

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

Result<void> complete_pending_ddl(Storage& storage, wt::WtSession& session,
                                  const PendingDdl& work) {
  auto done = work.rename ? complete_rename(storage, session, work) : complete_drop(session, work);
  if (done) ddl_step("done");
  return done;
}

Result<void> remove_orphan_rows(Storage& storage) {
  auto session = open_session(storage);
  if (!session) return std::unexpected(std::move(session.error()));
  auto namespaces = namespaces_with_rows(*session);
  if (!namespaces) return std::unexpected(std::move(namespaces.error()));
  for (const auto& [db, coll] : *namespaces) {
    auto exists = collection_row_exists(*session, db, coll);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (*exists) continue;
    if (auto purged = purge_collection_data(*session, db, coll); !purged) return purged;
    report_diagnostic("removed the rows of " + namespace_text(db, coll) +
                      ", which belong to no collection");
  }
  return {};
}

Result<void> commit_then_complete(Storage& storage, std::string_view operation,
                                  const WriteBody& commit,
                                  const std::function<Result<void>()>& complete) {
  storage.unfinished_ddl.fetch_add(1);
  auto committed = run_write_frame_held(storage, operation, [&](wt::WtSession& session) {
    auto done = commit(session);
    if (done) ddl_step("uncommitted");
    return done;
  });
  if (!committed) {
    storage.unfinished_ddl.fetch_sub(1);
    return committed;
  }
  ddl_step("committed");
  if (auto done = complete(); !done) return done;
  storage.unfinished_ddl.fetch_sub(1);
  return {};
}

Result<void> finish_pending_ddl(Storage& storage) {
  auto session = open_session(storage);
  if (!session) return std::unexpected(std::move(session.error()));
  auto pending = load_pending_ddl(*session);
  if (!pending) return std::unexpected(std::move(pending.error()));
  for (const PendingDdl& work : *pending) {
    std::vector<std::pair<std::string, std::string>> namespaces{{work.db, work.coll}};
    if (work.rename) namespaces.emplace_back(work.rename->src_db, work.rename->src_coll);
    HeldCollectionLocks locks = lock_collection_locks(
        collection_locks_for_namespaces(storage, namespaces_in_lock_order(std::move(namespaces))));
    if (auto done = complete_pending_ddl(storage, *session, work); !done) return done;
  }
  storage.unfinished_ddl.store(0);
  return {};
}

}  // namespace orvandel::storage
