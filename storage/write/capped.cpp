/*
 * Reads a collection's limits from its metadata, measures the whole collection, and deletes from
 * the oldest record on until the totals fit. One scan supplies both the totals and the candidates;
 * running counters then decide when to stop. Delete entries are only collected in `pending`, which
 * the caller has to append.
 */
#include "storage/write/capped.hpp"

#include "core/numeric.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/index/collection_catalog.hpp"
#include "storage/index/maintenance.hpp"

namespace orvandel::storage {
namespace {

std::optional<std::int64_t> limit_value(const core::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* i64 = value->get_if<std::int64_t>()) return *i64;
  if (const auto* i32 = value->get_if<std::int32_t>()) return static_cast<std::int64_t>(*i32);
  if (const auto* d = value->get_if<double>()) return core::saturating_i64(*d);
  return std::nullopt;
}

// An absent limit never counts as exceeded.
bool over_limits(const CappedLimits& limits, std::int64_t total, std::int64_t count) {
  return (limits.size && total > *limits.size) || (limits.max && count > *limits.max);
}

}  // namespace

std::optional<CappedLimits> capped_limits(const CollectionMeta& meta) {
  const core::Value* capped = meta.get("capped");
  if (capped == nullptr || !capped->is<bool>() || !capped->get<bool>()) return std::nullopt;
  CappedLimits limits{limit_value(meta.get("size")), limit_value(meta.get("max"))};
  if (!limits.size && !limits.max) return std::nullopt;
  return limits;
}

Result<void> enforce_capped(WriteAttempt& attempt, const std::set<core::Bytes>& batch_id_keys,
                            PendingOplog& pending) {
  auto catalog = ORV_TRY(attempt.catalog());
  if (!catalog->exists) return {};
  const std::optional<CappedLimits> limits = capped_limits(catalog->meta);
  if (!limits) return {};

  wt::WtSession& session = attempt.session();
  const std::string_view db = attempt.db();
  const std::string_view coll = attempt.coll();
  auto records = ORV_TRY(scan_collection_records(session, db, coll));
  std::int64_t total = 0;
  for (const StoredRecord& record : records) {
    // A wrapped sum would turn negative and look as if it were within the limit; saturating keeps
    // it at the maximum.
    total = core::saturating_add<std::int64_t>(total, static_cast<std::int64_t>(record.doc.size()));
  }
  std::int64_t count = static_cast<std::int64_t>(records.size());
  if (!over_limits(*limits, total, count)) return {};

  const std::vector<IndexWriteSpec>& indexes = catalog->write_specs;
  auto target = ORV_TRY(attempt.oplog_target());
  const bool with_pre_images = target != nullptr && catalog->oplog.record_pre_images;
  auto cursor = ORV_TRY(open_doc_cursor(session, db, coll, false));

  for (const StoredRecord& record : records) {
    // Tested before each removal, so no more is evicted than needed: with size 100 and documents
    // of 40, 30 and 50 bytes, the total of 120 drops to 80 after the first and the loop ends.
    if (!over_limits(*limits, total, count)) break;
    // This ends the walk even when a limit is still exceeded, so a batch larger than the limit
    // leaves the collection over it.
    if (batch_id_keys.contains(record.id_key)) break;
    auto doc = ORV_TRY(decode_stored_doc(record.doc));
    ORV_TRY(remove_doc_row(cursor, db, coll, record.record_id));
    ORV_TRY(remove_index_entries(session, db, coll, doc, indexes, record.record_id));
    ORV_TRY(remove_natural_seq(session, db, coll, record.id_key));
    if (target != nullptr) {
      ORV_TRY(add_delete_entry(pending, *target, doc, with_pre_images));
    }
    total -= static_cast<std::int64_t>(record.doc.size());
    count -= 1;
  }
  return {};
}

}  // namespace orvandel::storage
