// Renaming a collection (see ddl.hpp).
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/catalog.hpp"
#include "storage/ddl/commands.hpp"
#include "storage/ddl/ddl.hpp"
#include "storage/ddl/locks.hpp"
#include "storage/ddl/purge.hpp"
#include "storage/document_store.hpp"
#include "storage/documents.hpp"
#include "storage/index/catalog.hpp"
#include "storage/index/maintenance.hpp"
#include "storage/sessions.hpp"
#include "storage/storage.hpp"
#include "storage/tables.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

std::string refusal(std::string_view what, std::string_view db, std::string_view coll) {
  std::string text(what);
  text += db;
  text += '.';
  text += coll;
  return text;
}

// The source's content as the target needs it: every record with its
// document decoded (a document that does not decode ends the rename before
// anything is written), and the index catalog rows.
struct SourceContent {
  std::vector<StoredRecord> records;
  std::vector<core::Document> docs;  // parallel to records
  std::vector<std::pair<std::string, core::Bytes>> index_rows;
};

Result<SourceContent> read_source(wt::WtSession& session, std::string_view db,
                                  std::string_view coll) {
  SourceContent content;
  auto records = scan_collection_records(session, db, coll);
  if (!records) return std::unexpected(std::move(records.error()));
  content.records = std::move(*records);
  content.docs.reserve(content.records.size());
  for (const StoredRecord& record : content.records) {
    auto doc = decode_stored_doc(record.doc);
    if (!doc) return std::unexpected(std::move(doc.error()));
    content.docs.push_back(std::move(*doc));
  }
  auto index_rows = load_index_catalog_rows(session, db, coll);
  if (!index_rows) return std::unexpected(std::move(index_rows.error()));
  content.index_rows = std::move(*index_rows);
  return content;
}

// Writes the target's document rows under new RecordIds (natural order
// kept), its natural-sequence rows, the copied index catalog rows and the
// index entries built from the documents. No catalog row yet.
Result<void> write_target(Storage& storage, wt::WtSession& session, std::string_view db,
                          std::string_view coll, const SourceContent& source) {
  const std::string uri = doc_table_uri(db, coll);
  if (auto created = session.create(uri, doc_table_config(storage.data_nonlogged_effective));
      !created) {
    return std::unexpected(StorageError::from_wt(created.error()));
  }
  auto docs_cursor = session.open_cursor(uri);
  if (!docs_cursor) return std::unexpected(StorageError::from_wt(docs_cursor.error()));
  std::vector<RecordId> record_ids;
  record_ids.reserve(source.records.size());
  for (const StoredRecord& record : source.records) {
    auto record_id = insert_natural_seq(*storage.oplog_state, session, db, coll, record.id_key);
    if (!record_id) return std::unexpected(std::move(record_id.error()));
    if (auto reset = docs_cursor->reset(); !reset) {
      return std::unexpected(StorageError::from_wt(reset.error()));
    }
    if (auto set = docs_cursor->set_key_ssq(db, coll, *record_id); !set) {
      return std::unexpected(StorageError::from_wt(set.error()));
    }
    docs_cursor->set_value_u(frame_doc_value(record.id_key, record.doc));
    if (auto inserted = docs_cursor->insert(); !inserted) {
      return std::unexpected(StorageError::from_wt(inserted.error()));
    }
    record_ids.push_back(*record_id);
  }

  auto index_cursor = session.open_cursor(kIndexesTable);
  if (!index_cursor) return std::unexpected(StorageError::from_wt(index_cursor.error()));
  for (const auto& [name, value] : source.index_rows) {
    if (auto reset = index_cursor->reset(); !reset) {
      return std::unexpected(StorageError::from_wt(reset.error()));
    }
    if (auto set = index_cursor->set_key_sss(db, coll, name); !set) {
      return std::unexpected(StorageError::from_wt(set.error()));
    }
    index_cursor->set_value_u(value);
    if (auto inserted = index_cursor->insert(); !inserted) {
      return std::unexpected(StorageError::from_wt(inserted.error()));
    }
  }
  auto specs = load_index_write_specs(session, db, coll);
  if (!specs) return std::unexpected(std::move(specs.error()));
  for (std::size_t i = 0; i < record_ids.size(); ++i) {
    if (auto entries = insert_index_entries(session, db, coll, source.docs[i], *specs,
                                            record_ids[i]);
        !entries) {
      return entries;
    }
  }
  return {};
}

// Best effort after a failure while the target was made: its rows and its
// catalog row go again, so the target is left as it was before the rename
// (absent) and the source, untouched so far, stays the collection.
void discard_target(wt::WtSession& session, std::string_view db, std::string_view coll) {
  (void)remove_collection_row(session, db, coll);
  (void)purge_collection_data(session, db, coll);
}

// Both namespaces in ascending byte order, once each.
std::vector<std::pair<std::string, std::string>> lock_order(std::string_view src_db,
                                                            std::string_view src_coll,
                                                            std::string_view dst_db,
                                                            std::string_view dst_coll) {
  std::vector<std::pair<std::string, std::string>> namespaces{
      {std::string(src_db), std::string(src_coll)}, {std::string(dst_db), std::string(dst_coll)}};
  if (namespaces[1] < namespaces[0]) std::swap(namespaces[0], namespaces[1]);
  if (namespaces[0] == namespaces[1]) namespaces.pop_back();
  return namespaces;
}

}  // namespace

Result<RenameOutcome> rename_collection(Storage& storage, std::string_view src_db,
                                        std::string_view src_coll, std::string_view dst_db,
                                        std::string_view dst_coll, bool drop_target) {
  std::scoped_lock ddl(storage.ddl_mutex);
  HeldCollectionLocks locks = lock_collection_locks(collection_locks_for_namespaces(
      storage, lock_order(src_db, src_coll, dst_db, dst_coll)));
  auto session = open_session(storage);
  if (!session) return std::unexpected(std::move(session.error()));

  auto source_exists = collection_row_exists(*session, src_db, src_coll);
  if (!source_exists) return std::unexpected(std::move(source_exists.error()));
  if (!*source_exists) {
    return RenameOutcome{false, refusal("source namespace does not exist: ", src_db, src_coll)};
  }
  if (src_db == dst_db && src_coll == dst_coll) return RenameOutcome{true, std::nullopt};
  auto target_exists = collection_row_exists(*session, dst_db, dst_coll);
  if (!target_exists) return std::unexpected(std::move(target_exists.error()));
  if (*target_exists && !drop_target) {
    return RenameOutcome{false, refusal("target namespace exists: ", dst_db, dst_coll)};
  }

  const bool logging = storage.write_oplog.load();
  std::optional<core::Bytes> source_uuid;
  std::optional<core::Bytes> target_uuid;
  if (logging) {
    auto uuid = get_or_create_collection_uuid(*session, src_db, src_coll);
    if (!uuid) return std::unexpected(std::move(uuid.error()));
    source_uuid = std::move(*uuid);
    if (*target_exists) {
      auto dropped = get_or_create_collection_uuid(*session, dst_db, dst_coll);
      if (!dropped) return std::unexpected(std::move(dropped.error()));
      target_uuid = std::move(*dropped);
    }
  }
  if (*target_exists) {
    if (auto removed = remove_collection_row(*session, dst_db, dst_coll); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
  }
  // Rows left under the target's name without a catalog row would mix with
  // the moved documents (or refuse their id_keys), so they go as well.
  if (auto purged = purge_collection_data(*session, dst_db, dst_coll); !purged) {
    return std::unexpected(std::move(purged.error()));
  }

  auto source = read_source(*session, src_db, src_coll);
  if (!source) return std::unexpected(std::move(source.error()));
  if (auto written = write_target(storage, *session, dst_db, dst_coll, *source); !written) {
    discard_target(*session, dst_db, dst_coll);
    return std::unexpected(std::move(written.error()));
  }
  if (auto ensured =
          ensure_collection(*session, dst_db, dst_coll, storage.data_nonlogged_effective);
      !ensured) {
    discard_target(*session, dst_db, dst_coll);
    return std::unexpected(std::move(ensured.error()));
  }
  if (auto removed = remove_collection_row(*session, src_db, src_coll); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  if (logging) {
    std::vector<core::Document> entries;
    if (target_uuid) entries.push_back(drop_entry(dst_db, dst_coll, *target_uuid));
    entries.push_back(
        rename_entry(src_db, src_coll, dst_db, dst_coll, *source_uuid, target_uuid));
    if (auto logged = append_command_entries(storage, *session, std::move(entries)); !logged) {
      return std::unexpected(std::move(logged.error()));
    }
  }
  if (auto purged = purge_collection_data(*session, src_db, src_coll); !purged) {
    return std::unexpected(std::move(purged.error()));
  }
  return RenameOutcome{true, std::nullopt};
}

}  // namespace orvandel::storage
