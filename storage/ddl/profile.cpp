// Profiler settings and the profile collection (see profile.hpp).
#include "storage/ddl/profile.hpp"

#include <mutex>
#include <utility>

#include "storage/common/admitted_commit.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/table_access.hpp"
#include "storage/common/tables.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// A cursor on the settings table with the key `db` set.
Result<wt::WtCursor> settings_cursor(wt::WtSession& session, std::string_view db) {
  auto cursor = ORV_TRY(session.open_cursor(kProfileSettingsTable));
  ORV_TRY(cursor.set_key_s(db));
  return cursor;
}

// The first refusal among the three values, none when all are in range.
std::optional<StorageError> refuse_settings(std::int32_t level, std::int32_t slowms,
                                            double sample_rate) {
  // Read as unsigned, a negative level is out of range as well.
  if (static_cast<std::uint32_t>(level) >= 3) {
    return StorageError::bad_hint("level must be 0, 1, or 2");
  }
  if (slowms < 0) return StorageError::bad_hint("slowms must be non-negative");
  // Written so that NaN fails too; -0.0 passes.
  if (!(sample_rate >= 0.0 && sample_rate <= 1.0)) {
    return StorageError::bad_hint("sampleRate must be in [0, 1]");
  }
  return std::nullopt;
}

core::Document settings_doc(std::int32_t level, std::int32_t slowms, double sample_rate) {
  core::Document doc;
  doc.append("level", level);
  doc.append("slowms", slowms);
  doc.append("sampleRate", sample_rate);
  return doc;
}

// The stored document read with the defaults; a field of another type is
// passed over, and nothing is validated again.
core::Document settings_from_stored(const core::Document& stored) {
  std::int32_t level = kDefaultProfileLevel;
  std::int32_t slowms = kDefaultProfileSlowMs;
  double sample_rate = kDefaultProfileSampleRate;
  if (const core::Value* value = stored.get("level")) {
    if (const auto* i = value->get_if<std::int32_t>()) level = *i;
  }
  if (const core::Value* value = stored.get("slowms")) {
    if (const auto* i = value->get_if<std::int32_t>()) slowms = *i;
  }
  if (const core::Value* value = stored.get("sampleRate")) {
    if (const auto* d = value->get_if<double>()) {
      sample_rate = *d;
    } else if (const auto* i32 = value->get_if<std::int32_t>()) {
      sample_rate = static_cast<double>(*i32);
    } else if (const auto* i64 = value->get_if<std::int64_t>()) {
      sample_rate = static_cast<double>(*i64);
    }
  }
  return settings_doc(level, slowms, sample_rate);
}

}  // namespace

Result<core::Document> get_profile(Storage& storage, std::string_view db,
                                   MayBlockHook& /*may_block*/) {
  auto session = ORV_TRY(open_session(storage));
  auto cursor = ORV_TRY(settings_cursor(session, db));
  auto found = ORV_TRY(search_key_found(cursor));
  core::Document stored;
  if (found) {
    auto value = ORV_TRY(cursor.get_value_u());
    if (!value.empty()) {
      auto doc = ORV_TRY(decode_stored_doc(value));
      stored = std::move(doc);
    }
  }
  return settings_from_stored(stored);
}

Result<void> set_profile(Storage& storage, std::string_view db, std::int32_t level,
                         std::int32_t slowms, double sample_rate, MayBlockHook& may_block) {
  if (auto refused = refuse_settings(level, slowms, sample_rate)) {
    return std::unexpected(std::move(*refused));
  }
  auto bytes = ORV_TRY(encode_doc_id_first(settings_doc(level, slowms, sample_rate)));

  auto ddl = lock_announcing_wait(storage.ddl_mutex, may_block);
  auto session = ORV_TRY(open_session(storage));
  return run_admitted_transaction(storage.runtime->disk_space, session, WriteClass::Call,
                                  [&]() -> Result<void> {
                                    auto cursor = ORV_TRY(settings_cursor(session, db));
                                    cursor.set_value_u(bytes);
                                    ORV_TRY(cursor.insert());
                                    return {};
                                  });
}

Result<void> ensure_profile_collection(Storage& storage, std::string_view db,
                                       std::int64_t size_bytes, MayBlockHook& may_block) {
  may_block.before_blocking();
  auto exists = ORV_TRY(collection_exists(storage, db, kProfileCollectionName));
  if (exists) return {};
  auto created = ORV_TRY(create_collection(storage, db, kProfileCollectionName));
  // Someone else created it between the test and the creation: theirs is an
  // existing collection, and existing collections are left as they are.
  if (!created) return {};
  core::Document capped;
  capped.append("capped", true);
  capped.append("size", size_bytes);
  return set_collection_options(storage, db, kProfileCollectionName, capped);
}

}  // namespace orvandel::storage
