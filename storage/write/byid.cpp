#include "storage/write/byid.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/table_access.hpp"
#include "storage/documents/collection_reads.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/documents/id_key.hpp"
#include "storage/index/catalog.hpp"
#include "storage/index/collection_catalog.hpp"
#include "storage/index/maintenance.hpp"
#include "storage/index/unique.hpp"
#include "storage/oplog/append.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/write/frame.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

StorageError wt_error(const wt::WtError& error) { return StorageError::from_wt(error); }

template <class T>
std::unexpected<StorageError> fail(Result<T>& result) {
  return std::unexpected(std::move(result.error()));
}

std::string namespace_of(std::string_view db, std::string_view coll) {
  std::string ns(db);
  ns.push_back('.');
  ns.append(coll);
  return ns;
}

Result<void> check_size(std::string_view bytes) {
  if (bytes.size() > kMaxDocumentSize) {
    return std::unexpected(StorageError::document_too_large(bytes.size()));
  }
  return {};
}

// A document found by id: the shard-table cursor left on its row.
struct LocatedDoc {
  RecordId record_id = 0;
  core::Bytes id_key;  // as stored in the row
  core::Bytes doc;     // the stored bytes
  wt::WtCursor cursor;
};

// The document stored under `id_key` whose `_id` is `id`, or none.
Result<std::optional<LocatedDoc>> locate_by_id(wt::WtSession& session, std::string_view db,
                                               std::string_view coll, std::string_view id_key,
                                               const core::Value& id) {
  auto record_id = natural_seq_lookup(session, db, coll, id_key);
  if (!record_id) return fail(record_id);
  if (!*record_id) return std::nullopt;
  auto cursor = open_cursor_if_exists(session, doc_table_uri(db, coll));
  if (!cursor) return fail(cursor);
  if (!*cursor) return std::nullopt;
  wt::WtCursor& c = **cursor;
  if (auto set = c.set_key_ssq(db, coll, **record_id); !set) {
    return std::unexpected(wt_error(set.error()));
  }
  if (auto found = c.search(); !found) {
    if (found.error().code == wt::kNotFound) return std::nullopt;
    return std::unexpected(wt_error(found.error()));
  }
  // A view into the cursor's row: the parts are copied below, before the
  // cursor moves.
  auto value = c.get_value_u_view();
  if (!value) return std::unexpected(wt_error(value.error()));
  auto parts = unframe_doc_value(*value);
  if (!parts) return fail(parts);
  auto matches = stored_id_matches(id_key, id, parts->second);
  if (!matches) return fail(matches);
  if (!*matches) return std::nullopt;
  return LocatedDoc{**record_id, core::Bytes(parts->first), core::Bytes(parts->second),
                    std::move(c)};
}

// Appends one "u" or "d" entry (or nothing while the oplog is off), with the
// old document as pre-image when the collection records them.
Result<void> log_change(Storage& storage, wt::WtSession& session, std::string_view op,
                        std::string_view db, std::string_view coll, const core::Value& id,
                        std::string_view o, const core::Document& old_doc) {
  if (!storage.write_oplog.load()) return {};
  auto catalog = collection_catalog(session, db, coll);
  if (!catalog) return fail(catalog);
  const CollectionOplogOptions& options = (*catalog)->oplog;
  auto uuid = collection_uuid_bytes(session, db, coll, options.uuid);
  if (!uuid) return fail(uuid);
  auto id_doc = encode_id_doc(id);
  if (!id_doc) return fail(id_doc);
  OplogPreImages pre_images(1);
  if (options.record_pre_images) {
    auto old_bytes = encode_doc_id_first(old_doc);
    if (!old_bytes) return fail(old_bytes);
    pre_images[0] = std::move(*old_bytes);
  }
  auto entry = build_oplog_entry(op, namespace_of(db, coll), *uuid, op == "d" ? *id_doc : o,
                                 *id_doc);
  if (!entry) return fail(entry);
  std::vector<OplogEntryInput> entries;
  entries.emplace_back(std::move(*entry));
  auto appended = append_oplog_entry(storage, session, std::move(entries), pre_images);
  if (!appended) return fail(appended);
  return {};
}

Result<void> fail_on_unique_conflict(Result<std::optional<UniqueConflict>> conflict) {
  if (!conflict) return fail(conflict);
  if (*conflict) return std::unexpected(StorageError::duplicate_key(std::move(**conflict)));
  return {};
}

}  // namespace

Result<PreparedInsert> prepare_insert(std::string_view doc_bytes) {
  // Only the declared length belongs to the document.
  if (auto length = core::declared_length(doc_bytes); length && *length >= 0 &&
                                                      static_cast<std::size_t>(*length) < doc_bytes.size()) {
    doc_bytes = doc_bytes.substr(0, static_cast<std::size_t>(*length));
  }
  auto decoded = core::decode_document_noting(doc_bytes);
  if (!decoded) return std::unexpected(StorageError::bson(decoded.error().message));
  PreparedInsert prepared;
  prepared.doc = std::move(decoded->document);
  const bool has_id = prepared.doc.contains("_id");
  if (!has_id) prepared.doc.append("_id", core::ObjectId::generate());
  prepared.id = *prepared.doc.get("_id");
  auto id_key = encode_id_key(prepared.id);
  if (!id_key) return fail(id_key);
  prepared.id_key = std::move(*id_key);
  // The decoded document encodes back to the caller's bytes unless the
  // decoder normalised something (a repeated name, say) or an `_id` was
  // added; only then is the document encoded here, and the normalised form
  // is what is stored and logged.
  if (has_id && decoded->reencodes_exactly) {
    prepared.logged = core::Bytes(doc_bytes);
  } else {
    auto logged = core::encode_document(prepared.doc);
    if (!logged) return std::unexpected(StorageError::from_bson(logged.error()));
    prepared.logged = std::move(*logged);
  }
  if (prepared.doc.at(0).name != "_id") {
    auto stored = encode_doc_id_first(prepared.doc);
    if (!stored) return fail(stored);
    prepared.reordered = std::move(*stored);
  }
  if (auto fits = check_size(prepared.stored()); !fits) return fail(fits);
  return prepared;
}

Result<core::Bytes> insert_one_txn(Storage& storage, wt::WtSession& session, std::string_view db,
                                   std::string_view coll, const PreparedInsert& prepared) {
  auto catalog =
      ensured_collection_catalog(session, db, coll, storage.data_nonlogged_effective);
  if (!catalog) return fail(catalog);
  core::Bytes id_key = prepared.id_key;
  if ((*catalog)->oplog.timeseries) id_key += timeseries_id_suffix(storage);
  const std::vector<IndexWriteSpec>& indexes = (*catalog)->write_specs;
  if (auto unique = fail_on_unique_conflict(check_unique_constraints(
          session, db, coll, prepared.doc, indexes, std::nullopt));
      !unique) {
    return fail(unique);
  }
  auto record_id = insert_natural_seq(*storage.oplog_state, session, db, coll, id_key);
  if (!record_id) return fail(record_id);
  auto cursor = session.open_cursor(doc_table_uri(db, coll));
  if (!cursor) return std::unexpected(wt_error(cursor.error()));
  if (auto set = cursor->set_key_ssq(db, coll, *record_id); !set) {
    return std::unexpected(wt_error(set.error()));
  }
  cursor->set_value_u(frame_doc_value(id_key, prepared.stored()));
  if (auto inserted = cursor->insert(); !inserted) {
    return std::unexpected(wt_error(inserted.error()));
  }
  if (auto entries = insert_index_entries(session, db, coll, prepared.doc, indexes, *record_id);
      !entries) {
    return fail(entries);
  }
  if (auto marked = mark_multikey(session, db, coll, prepared.doc, indexes); !marked) {
    return fail(marked);
  }
  if (storage.write_oplog.load()) {
    auto uuid = collection_uuid_bytes(session, db, coll, (*catalog)->oplog.uuid);
    if (!uuid) return fail(uuid);
    auto id_doc = encode_id_doc(prepared.id);
    if (!id_doc) return fail(id_doc);
    auto appended = append_oplog_entry_parts(
        storage, session, {"i", namespace_of(db, coll), *uuid, prepared.logged, *id_doc});
    if (!appended) return fail(appended);
  }
  return id_key;
}

Result<bool> replace_by_id_txn(Storage& storage, wt::WtSession& session, std::string_view db,
                               std::string_view coll, std::string_view id_key,
                               const core::Value& id, std::string_view doc_bytes) {
  auto located = locate_by_id(session, db, coll, id_key, id);
  if (!located) return fail(located);
  if (!*located) return false;
  LocatedDoc& found = **located;
  auto old_doc = decode_stored_doc(found.doc);
  if (!old_doc) return fail(old_doc);
  auto new_doc = decode_stored_doc(doc_bytes);
  if (!new_doc) return fail(new_doc);
  new_doc->insert("_id", id);
  auto new_bytes = encode_doc_id_first(*new_doc);
  if (!new_bytes) return fail(new_bytes);
  // Checked here, inside the attempt, so the transaction rolls back.
  if (auto fits = check_size(*new_bytes); !fits) return fail(fits);
  auto catalog = collection_catalog(session, db, coll);
  if (!catalog) return fail(catalog);
  const std::vector<IndexWriteSpec>& indexes = (*catalog)->write_specs;
  if (auto unique = fail_on_unique_conflict(check_unique_constraints(
          session, db, coll, *new_doc, indexes, found.record_id));
      !unique) {
    return fail(unique);
  }
  auto cursor = session.open_cursor(doc_table_uri(db, coll));
  if (!cursor) return std::unexpected(wt_error(cursor.error()));
  if (auto set = cursor->set_key_ssq(db, coll, found.record_id); !set) {
    return std::unexpected(wt_error(set.error()));
  }
  cursor->set_value_u(frame_doc_value(found.id_key, *new_bytes));
  if (auto updated = cursor->update(); !updated) {
    return std::unexpected(wt_error(updated.error()));
  }
  if (!indexes.empty()) {
    auto changes = index_key_changes(*old_doc, *new_doc, indexes, found.record_id);
    if (!changes) return fail(changes);
    if (auto added = insert_entry_keys(session, db, coll, changes->add); !added) {
      return fail(added);
    }
    if (auto removed = remove_entry_keys(session, db, coll, changes->remove); !removed) {
      return fail(removed);
    }
    if (auto marked = mark_multikey(session, db, coll, *new_doc, indexes); !marked) {
      return fail(marked);
    }
  }
  if (auto logged = log_change(storage, session, "u", db, coll, id, *new_bytes, *old_doc);
      !logged) {
    return fail(logged);
  }
  return true;
}

Result<bool> delete_by_id_txn(Storage& storage, wt::WtSession& session, std::string_view db,
                              std::string_view coll, std::string_view id_key,
                              const core::Value& id) {
  auto located = locate_by_id(session, db, coll, id_key, id);
  if (!located) return fail(located);
  if (!*located) return false;
  LocatedDoc& found = **located;
  if (auto removed = found.cursor.remove(); !removed) {
    return std::unexpected(wt_error(removed.error()));
  }
  auto old_doc = decode_stored_doc(found.doc);
  if (!old_doc) return fail(old_doc);
  auto catalog = collection_catalog(session, db, coll);
  if (!catalog) return fail(catalog);
  const std::vector<IndexWriteSpec>& indexes = (*catalog)->write_specs;
  if (auto entries = remove_index_entries(session, db, coll, *old_doc, indexes, found.record_id);
      !entries) {
    return fail(entries);
  }
  if (auto natural = remove_natural_seq(session, db, coll, found.id_key); !natural) {
    return fail(natural);
  }
  if (auto logged = log_change(storage, session, "d", db, coll, id, {}, *old_doc); !logged) {
    return fail(logged);
  }
  return true;
}

Result<core::Bytes> insert_one(Storage& storage, std::string_view db, std::string_view coll,
                               std::string_view doc_bytes) {
  // Prepared per attempt, so a retried insert without `_id` gets a fresh id.
  std::optional<PreparedInsert> prepared;
  return run_write_frame<core::Bytes>(
      storage, db, coll, "insert_one", [&](wt::WtSession& session) -> Result<core::Bytes> {
        auto made = prepare_insert(doc_bytes);
        if (!made) return fail(made);
        prepared = std::move(*made);
        return insert_one_txn(storage, session, db, coll, *prepared);
      });
}

Result<std::optional<core::Bytes>> find_by_id(Storage& storage, std::string_view db,
                                              std::string_view coll, const core::Value& id) {
  auto id_key = encode_id_key(id);
  if (!id_key) return fail(id_key);
  using Found = std::optional<core::Bytes>;
  return read_collection<Found>(storage, db, coll, [&](wt::WtSession& session) -> Result<Found> {
    auto located = locate_by_id(session, db, coll, *id_key, id);
    if (!located) return fail(located);
    if (!*located) return std::nullopt;
    return std::move((*located)->doc);
  });
}

Result<bool> replace_by_id(Storage& storage, std::string_view db, std::string_view coll,
                           const core::Value& id, std::string_view doc_bytes) {
  auto id_key = encode_id_key(id);
  if (!id_key) return fail(id_key);
  return run_write_frame<bool>(storage, db, coll, "replace_by_id",
                               [&](wt::WtSession& session) {
                                 return replace_by_id_txn(storage, session, db, coll, *id_key,
                                                          id, doc_bytes);
                               });
}

Result<bool> delete_by_id(Storage& storage, std::string_view db, std::string_view coll,
                          const core::Value& id) {
  auto id_key = encode_id_key(id);
  if (!id_key) return fail(id_key);
  return run_write_frame<bool>(storage, db, coll, "delete_by_id", [&](wt::WtSession& session) {
    return delete_by_id_txn(storage, session, db, coll, *id_key, id);
  });
}

}  // namespace orvandel::storage
