#include "storage/write/ttl.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "core/paths.hpp"
#include "storage/common/api.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/table_access.hpp"
#include "storage/common/tables.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/write/frame.hpp"
#include "storage/write/write_support.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// "expireAfterSeconds" as a double, when it is a number of the kinds a TTL
// index accepts.
std::optional<double> expire_after_seconds(const core::Value& value) {
  if (const auto* d = value.get_if<double>()) return *d;
  if (const auto* i = value.get_if<std::int32_t>()) return static_cast<double>(*i);
  if (const auto* l = value.get_if<std::int64_t>()) return static_cast<double>(*l);
  return std::nullopt;
}

// The body of one attempt: every record read first, then each expired one
// removed with its index entries and natural-order row.
Result<std::uint64_t> prune_ttl_txn(WriteAttempt& attempt, std::int64_t now_millis) {
  wt::WtSession& session = attempt.session();
  const std::string_view db = attempt.db();
  const std::string_view coll = attempt.coll();
  auto catalog = ORV_TRY(attempt.catalog());
  std::vector<TtlRule> rules = ttl_rules(catalog->indexes);
  if (rules.empty()) return 0;
  // Removal deletes the entries of every index, TTL or not.
  const std::vector<IndexWriteSpec>& indexes = catalog->write_specs;
  auto records = ORV_TRY(scan_collection_records(session, db, coll));

  std::optional<wt::WtCursor> cursor;
  std::uint64_t removed = 0;
  for (const StoredRecord& record : records) {
    auto doc = ORV_TRY(decode_stored_doc(record.doc));
    bool expired = std::ranges::any_of(
        rules, [&](const TtlRule& rule) { return ttl_expired(doc, rule, now_millis); });
    if (!expired) continue;
    if (!cursor) {
      auto opened = ORV_TRY(open_doc_cursor(session, db, coll, false));
      cursor.emplace(std::move(opened));
    }
    ORV_TRY(remove_stored_document(session, *cursor, db, coll, record, doc, indexes));
    removed += 1;
  }
  return removed;
}

// Every (db, coll) key of the catalog, in key order.
Result<std::vector<std::pair<std::string, std::string>>> catalog_keys(Storage& storage,
                                                                      MayBlockHook& may_block) {
  std::scoped_lock ddl(storage.ddl_mutex);
  auto session = ORV_TRY(open_session(storage, may_block));
  auto cursor = ORV_TRY(session.open_cursor(kCollectionsTable));
  std::vector<std::pair<std::string, std::string>> keys;
  ORV_TRY(for_each_row(cursor, [&](wt::WtCursor& row) -> Result<bool> {
    auto key = ORV_TRY(row.get_key_ss());
    keys.emplace_back(std::move(std::get<0>(key)), std::move(std::get<1>(key)));
    return true;
  }));
  return keys;
}

}  // namespace

std::optional<TtlRule> ttl_rule_of(const IndexSpec& spec) {
  const core::Value* option = spec.options.get("expireAfterSeconds");
  if (option == nullptr || spec.key.empty()) return std::nullopt;
  std::optional<double> seconds = expire_after_seconds(*option);
  // NaN is kept (it compares false and so expires nothing); -0.0 is not
  // below zero.
  if (!seconds || *seconds < 0.0) return std::nullopt;
  return TtlRule{spec.key.begin()->name, *seconds};
}

std::vector<TtlRule> ttl_rules(const std::vector<IndexSpec>& specs) {
  std::vector<TtlRule> rules;
  for (const IndexSpec& spec : specs) {
    if (auto rule = ttl_rule_of(spec)) rules.push_back(std::move(*rule));
  }
  return rules;
}

bool ttl_expired(const core::Document& doc, const TtlRule& rule, std::int64_t now_millis) {
  const core::Value* value = core::get_path(doc, rule.path);
  const auto* date = value ? value->get_if<core::DateTime>() : nullptr;
  if (date == nullptr) return false;
  auto age_millis = static_cast<std::int64_t>(static_cast<std::uint64_t>(now_millis) -
                                              static_cast<std::uint64_t>(date->millis));
  double age = static_cast<double>(age_millis) / 1000.0;
  return age > rule.seconds;
}

Result<std::uint64_t> prune_ttl(Storage& storage, std::string_view db, std::string_view coll,
                                std::int64_t now_millis, MayBlockHook& may_block) {
  // A scan of the whole collection.
  may_block.before_blocking();
  return run_write_frame<std::uint64_t>(
      storage, db, coll, "prune_ttl",
      [&](WriteAttempt& attempt) { return prune_ttl_txn(attempt, now_millis); },
      may_block);
}

Result<std::uint64_t> prune_ttl_all_collections(Storage& storage, std::int64_t now_millis,
                                                MayBlockHook& may_block) {
  may_block.before_blocking();
  auto keys = ORV_TRY(catalog_keys(storage, may_block));
  std::uint64_t total = 0;
  for (const auto& [db, coll] : keys) {
    auto pruned = prune_ttl(storage, db, coll, now_millis, may_block);
    if (pruned) {
      total += *pruned;
      continue;
    }
    // One collection's failure (rolled back) must not stop the others; a
    // refusal of the handle's writes (a full disk, a panic) is not one
    // collection's, and a count would report it as success.
    if (pruned.error().is(StorageErrorKind::DiskFull)) {
      return std::unexpected(StorageError::disk_full(
          pruned.error().display() + "; prune_ttl_all_collections removed " +
          std::to_string(total) + " expired documents of the collections before " +
          collection_ns(db, coll) + ", which stay removed"));
    }
    if (auto panic = panic_error(storage)) return std::unexpected(std::move(*panic));
  }
  return total;
}

}  // namespace orvandel::storage
