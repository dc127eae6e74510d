// Batch insert: a list of documents into one collection, in one transaction
// of the write frame (operation "insert").
//
// Three refusals are results, not failures: a unique-index clash and a
// duplicate `_id` (code 11000) and a document over 16777216 bytes (code
// 10334), tested in that order (unique index, size, `_id`). Each gives a
// write-error document {index, code, errmsg, keyPattern?, keyValue?}; an
// ordered batch stops at its first refusal, an unordered one goes on. The
// documents inserted before and (unordered) after a refusal commit. Any
// other failure (a document that is not BSON, an `_id` without a key
// encoding, a WiredTiger error) fails the whole call and leaves nothing of
// it behind; the record ids and sequence numbers it took stay gaps, and a
// shard table it created stays.
//
// A document is stored as the bytes it declares when `_id` is its first
// field and decoding them normalised nothing (IncomingDocument); otherwise
// it is encoded with `_id` first (a repeated name keeps its first position
// and its last value), a document without `_id` getting a new ObjectId. Each
// stored document gives an "i" entry whose `o` is exactly the stored bytes;
// a capped collection is trimmed after the batch and its "d" entries follow
// the "i" entries in the same append.
#include <set>
#include <utility>

#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/storage.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/index/catalog.hpp"
#include "storage/index/collection_catalog.hpp"
#include "storage/index/duplicate_message.hpp"
#include "storage/index/keys.hpp"
#include "storage/index/maintenance.hpp"
#include "storage/index/unique.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/write/capped.hpp"
#include "storage/write/frame.hpp"
#include "storage/write/write_support.hpp"

namespace orvandel::storage {
namespace {

constexpr std::int32_t kDuplicateKeyCode = 11000;
constexpr std::int32_t kDocumentTooLargeCode = 10334;

core::Document duplicate_error(std::int32_t index, std::string_view ns, std::string_view name,
                               core::Document key_pattern, core::Document key_value) {
  core::Document error;
  error.append("index", core::Value(index));
  error.append("code", core::Value(kDuplicateKeyCode));
  error.append("errmsg", core::Value(duplicate_key_message(ns, name, key_value)));
  error.append("keyPattern", core::Value(std::move(key_pattern)));
  error.append("keyValue", core::Value(std::move(key_value)));
  return error;
}

core::Document too_large_error(std::int32_t index, std::uint64_t size) {
  core::Document error;
  error.append("index", core::Value(index));
  error.append("code", core::Value(kDocumentTooLargeCode));
  error.append("errmsg", core::Value(StorageError::document_too_large(size).display()));
  return error;
}

class BatchInsert {
 public:
  BatchInsert(Storage& storage, std::string_view db, std::string_view coll,
              const std::vector<core::Bytes>& docs, bool ordered)
      : storage_(storage),
        db_(db),
        coll_(coll),
        ns_(collection_ns(db, coll)),
        docs_(docs),
        ordered_(ordered) {}

  Result<InsertResult> run(WriteAttempt& attempt) {
    wt::WtSession& session = attempt.session();
    auto catalog = ORV_TRY(attempt.ensured_catalog());
    const std::vector<IndexWriteSpec>& indexes = catalog->write_specs;
    const bool timeseries = catalog->oplog.timeseries;
    auto target = ORV_TRY(attempt.oplog_target());
    auto cursor = ORV_TRY(open_doc_cursor(session, db_, coll_, true));

    InsertResult result;
    std::set<core::Bytes> batch_id_keys;
    PendingOplog pending;
    for (std::size_t i = 0; i < docs_.size(); ++i) {
      auto refused = ORV_TRY(insert_one_of_batch(
          session, attempt.catalog_scope(), cursor, indexes, target, timeseries,
          static_cast<std::int32_t>(i), result, batch_id_keys, pending));
      if (refused && ordered_) break;
    }
    if (result.inserted > 0) {
      ORV_TRY(enforce_capped(attempt, batch_id_keys, pending));
    }
    ORV_TRY(pending.append(attempt.oplog(), session));
    return result;
  }

 private:
  // True when the document was refused with a write error. A null `target`:
  // the oplog is off.
  Result<bool> insert_one_of_batch(wt::WtSession& session, CatalogChangeScope& catalog_scope,
                                   wt::WtCursor& cursor,
                                   const std::vector<IndexWriteSpec>& indexes,
                                   const OplogTarget* target, bool timeseries,
                                   std::int32_t index, InsertResult& result,
                                   std::set<core::Bytes>& batch_id_keys, PendingOplog& pending) {
    auto incoming = ORV_TRY(IncomingDocument::read(docs_[static_cast<std::size_t>(index)]));
    const core::Document& doc = incoming.doc();
    const core::Value& id = incoming.id();
    auto id_key = ORV_TRY(document_id_key(storage_, id, timeseries));

    DocumentKeys keys(doc, indexes);
    auto conflict = ORV_TRY(check_unique_constraints(session, db_, coll_, keys, std::nullopt));
    if (conflict) {
      UniqueConflict& clash = *conflict;
      result.errors.push_back(duplicate_error(index, ns_, clash.index,
                                              std::move(clash.key_pattern),
                                              std::move(clash.key_value)));
      return true;
    }
    auto bytes = ORV_TRY(incoming.bytes(IncomingDocument::Order::IdFirst));
    if (bytes.size() > kMaxDocumentSize) {
      result.errors.push_back(too_large_error(index, bytes.size()));
      return true;
    }
    auto record_id = insert_natural_seq(storage_.runtime->oplog, session, db_, coll_, id_key);
    if (!record_id) {
      if (!record_id.error().is(StorageErrorKind::DuplicateId)) {
        return std::unexpected(std::move(record_id.error()));
      }
      result.errors.push_back(duplicate_error(index, ns_, "_id_",
                                              core::Document{{"_id", core::Value(1)}},
                                              core::Document{{"_id", id}}));
      return true;
    }
    ORV_TRY(cursor.reset());
    ORV_TRY(cursor.set_key_ssq(db_, coll_, *record_id));
    cursor.set_value_u(frame_doc_value(id_key, bytes));
    ORV_TRY(cursor.insert());
    ORV_TRY(insert_index_entries(session, db_, coll_, keys, *record_id));
    ORV_TRY(mark_multikey(session, catalog_scope, db_, coll_, keys));
    if (target != nullptr) {
      auto o2 = ORV_TRY(encode_id_doc(id));
      auto entry = ORV_TRY(build_oplog_entry("i", target->ns, target->ui(), bytes, o2));
      pending.add(std::move(entry), std::nullopt);
    }
    batch_id_keys.insert(std::move(id_key));
    result.inserted += 1;
    return false;
  }

  Storage& storage_;
  std::string_view db_;
  std::string_view coll_;
  std::string ns_;  // for the write errors
  const std::vector<core::Bytes>& docs_;
  bool ordered_;
};

}  // namespace

Result<InsertResult> insert(Storage& storage, std::string_view db, std::string_view coll,
                            const std::vector<core::Bytes>& docs, bool ordered,
                            MayBlockHook& may_block) {
  if (docs.size() > 1) may_block.before_blocking();
  BatchInsert batch(storage, db, coll, docs, ordered);
  return run_write_frame<InsertResult>(
      storage, db, coll, "insert", [&](WriteAttempt& attempt) { return batch.run(attempt); },
      may_block);
}

}  // namespace orvandel::storage
