// Delete of matching documents: removes the documents of one collection that
// match a filter, all of them (limit 0) or the first `limit` in candidate
// order, with their index entries and natural-order rows, in one transaction
// of the write frame (operation "delete_matching").
//
// Each removal adds a "d" entry {_id} (o and o2 alike), with the document as
// pre-image when the collection records pre-images; all entries go out in
// one append after the last removal. A collection that does not exist is
// not created and answers 0. A filter the matcher cannot evaluate on some
// document, or stored bytes that are not a document, fail the call with
// QueryUnsupported and nothing is removed.
#include <optional>
#include <utility>

#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/storage.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/index/catalog.hpp"
#include "storage/index/collection_catalog.hpp"
#include "storage/index/maintenance.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/query/matching.hpp"
#include "storage/write/frame.hpp"
#include "storage/write/write_support.hpp"

namespace orvandel::storage {
namespace {

Result<std::uint64_t> delete_matching_txn(WriteAttempt& attempt, const core::Document& filter,
                                          std::uint64_t limit) {
  wt::WtSession& session = attempt.session();
  const std::string_view db = attempt.db();
  const std::string_view coll = attempt.coll();
  auto catalog = ORV_TRY(attempt.catalog());
  const std::vector<IndexWriteSpec>& indexes = catalog->write_specs;
  auto target = ORV_TRY(attempt.oplog_target());
  const bool with_pre_images = target != nullptr && catalog->oplog.record_pre_images;
  auto matched =
      ORV_TRY(matching_records(session, db, coll, *catalog, filter, limit, attempt.may_block()));

  std::optional<wt::WtCursor> cursor;
  PendingOplog pending;
  std::uint64_t removed = 0;
  for (const StoredRecord& record : matched.records) {
    auto old = ORV_TRY(decode_stored_doc(record.doc));
    if (!cursor) {
      auto opened = ORV_TRY(open_doc_cursor(session, db, coll, false));
      cursor.emplace(std::move(opened));
    }
    ORV_TRY(remove_doc_row(*cursor, db, coll, record.record_id));
    ORV_TRY(remove_index_entries(session, db, coll, old, indexes, record.record_id));
    ORV_TRY(remove_natural_seq(session, db, coll, record.id_key));
    if (target != nullptr) {
      ORV_TRY(add_delete_entry(pending, *target, old, with_pre_images));
    }
    removed += 1;
  }
  if (matched.end == ScanEnd::Undecided) return std::unexpected(StorageError::query_unsupported());
  ORV_TRY(pending.append(attempt.oplog(), session));
  return removed;
}

}  // namespace

Result<std::uint64_t> delete_matching(Storage& storage, std::string_view db, std::string_view coll,
                                      const core::Document& filter, std::uint64_t limit,
                                      MayBlockHook& may_block) {
  return run_write_frame<std::uint64_t>(
      storage, db, coll, "delete_matching",
      [&](WriteAttempt& attempt) { return delete_matching_txn(attempt, filter, limit); },
      may_block);
}

}  // namespace orvandel::storage
