#include "storage/ddl/create_index.hpp"

#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/bson/text.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/storage.hpp"
#include "storage/ddl/pending.hpp"
#include "storage/ddl/steps.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/index/catalog.hpp"
#include "storage/index/geo_keys.hpp"
#include "storage/index/keys.hpp"
#include "storage/index/maintenance.hpp"
#include "storage/index/unique.hpp"
#include "storage/oplog/append.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/write/frame.hpp"

namespace orvandel::storage {

namespace {

constexpr std::string_view kIdIndexName = "_id_";

// The options compared when an index of the same name exists, in order.
constexpr std::string_view kComparedOptions[] = {"unique", "sparse", "hidden",
                                                 "expireAfterSeconds", "partialFilterExpression"};

StorageError unsupported_kind(const core::Value& kind, std::string_view field) {
  const std::string* s = kind.as_string();
  return StorageError::create_index_unsupported((s != nullptr ? *s : core::debug_text(kind)) +
                                                " indexes (field " + core::debug_quote(field) +
                                                ") are not supported by the Native storage "
                                                "engine yet");
}

// The refusal of a key pattern the engine cannot index, or none. A 2d or
// 2dsphere pattern is accepted whatever its other fields hold (they take no
// part in the entries); a plain pattern needs a number on every field.
std::optional<StorageError> refused_key_pattern(const core::Document& key_pattern,
                                                const core::Document& options) {
  if (geo2d_params(key_pattern, options)) return std::nullopt;
  for (const core::Field& f : key_pattern) {
    const std::string* s = f.value.as_string();
    if (s != nullptr && *s == "2dsphere") return std::nullopt;
  }
  for (const core::Field& f : key_pattern) {
    const bool number = f.value.is<double>() || f.value.is<std::int32_t>() ||
                        f.value.is<std::int64_t>();
    if (!number) return unsupported_kind(f.value, f.name);
  }
  return std::nullopt;
}

// Why an existing index of the same name is not the one requested, or none.
std::optional<StorageError> existing_index_conflict(std::string_view name,
                                                    const core::Document& key_pattern,
                                                    const core::Document& options,
                                                    const core::Document& row) {
  const std::optional<core::Document> existing_key = index_key_pattern_of(row);
  if (!existing_key || !key_patterns_equal(key_pattern, *existing_key)) {
    const std::string quoted = core::debug_quote(name);
    return StorageError::index_key_specs_conflict(
        "An existing index has the same name as the requested index. Requested index: { key: " +
        core::debug_text(key_pattern) + ", name: " + quoted + " }, existing index: { key: " +
        core::debug_text(existing_key.value_or(core::Document{})) + ", name: " + quoted + " }");
  }
  const core::Value* stored = row.get("options");
  const core::Document* existing = stored == nullptr ? nullptr : stored->as_document();
  for (std::string_view option : kComparedOptions) {
    const core::Value* requested = options.get(option);
    const core::Value* current = existing == nullptr ? nullptr : existing->get(option);
    if (requested == nullptr && current == nullptr) continue;
    // Value equality: same type and value, documents in any field order.
    if (requested == nullptr || current == nullptr || !(*requested == *current)) {
      return StorageError::index_options_conflict("Index with name '" + std::string(name) +
                                                  "' already exists with different options");
    }
  }
  return std::nullopt;
}

struct BuiltEntries {
  std::vector<core::Bytes> entry_keys;
  bool multikey = false;
};

// Steps through the stored documents and gathers every entry of the new
// index, enforcing uniqueness among them. Writes nothing.
Result<BuiltEntries> build_entries(wt::WtSession& session, std::string_view db,
                                   std::string_view coll, const IndexWriteSpec& spec) {
  auto records = ORV_TRY(scan_collection_records(session, db, coll));
  BuiltEntries built;
  std::unordered_set<core::Bytes> seen;
  const bool geo = spec.geo2d || spec.sphere_field;
  // Geospatial indexes are always recorded multikey; their builds read no
  // partial filter, sparse or unique option.
  built.multikey = geo;
  for (const StoredRecord& record : records) {
    auto doc = ORV_TRY(decode_stored_doc(record.doc));
    if (geo) {
      auto keys = ORV_TRY(geo_index_keys(doc, spec));
      for (const core::Bytes& raw : keys) {
        built.entry_keys.push_back(index_entry_key(raw, record.record_id));
      }
      continue;
    }
    auto passes = ORV_TRY(passes_partial_filter(doc, spec));
    if (!passes) continue;
    if (!built.multikey) built.multikey = doc_is_multikey(doc, spec.key_pattern);
    auto keys = ORV_TRY(index_keys_for_doc(doc, spec.key_pattern, spec.sparse));
    for (const core::Bytes& raw : keys) {
      if (spec.unique && !seen.insert(raw).second) {
        return std::unexpected(StorageError::duplicate_key(UniqueConflict{
            spec.name, spec.key_pattern, duplicate_key_value(doc, spec.key_pattern, raw)}));
      }
      built.entry_keys.push_back(index_entry_key(raw, record.record_id));
    }
  }
  return built;
}

Result<void> log_created_index(WriteAttempt& attempt, std::string_view db, std::string_view coll,
                               std::string_view name, const core::Document& key_pattern,
                               const core::Document& options) {
  if (!attempt.oplog().writes()) return {};
  wt::WtSession& session = attempt.session();
  auto uuid = ORV_TRY(get_or_create_collection_uuid(session, attempt.catalog_scope(), db, coll));
  core::Document o;
  o.append("createIndexes", core::Value(coll));
  o.append("indexes", core::Value(core::Array{core::Value(logged_index_spec(name, key_pattern, options))}));
  std::vector<core::Document> entries;
  entries.push_back(oplog_entry_doc("c", command_ns(db), uuid, std::move(o)));
  ORV_TRY(append_oplog_doc(attempt.oplog(), session, std::move(entries), OplogPreImages(1)));
  return {};
}

}  // namespace

core::Document logged_index_spec(std::string_view name, const core::Document& key_pattern,
                                 const core::Document& options) {
  core::Document spec;
  spec.append("v", core::Value(std::int32_t{2}));
  spec.append("key", core::Value(key_pattern));
  spec.append("name", core::Value(name));
  for (const core::Field& f : options) {
    if (f.name == "v" || f.name == "key" || f.name == "name") continue;
    spec.append(f.name, f.value);
  }
  return spec;
}

Result<bool> create_index(Storage& storage, std::string_view db, std::string_view coll,
                          std::string_view name, const core::Document& key_pattern,
                          const core::Document& options, MayBlockHook& may_block) {
  may_block.before_blocking();
  if (name == kIdIndexName) return false;
  if (auto refused = refused_key_pattern(key_pattern, options)) {
    return std::unexpected(std::move(*refused));
  }
  std::scoped_lock ddl(storage.ddl_mutex);
  // No row read below may belong to an unfinished drop or rename, and the
  // name must be free should the collection be created.
  ORV_TRY(finish_pending_ddl(storage, WriteClass::Call));
  std::shared_ptr<CollectionLock> lock = storage.collection_lock(db, coll);
  std::scoped_lock guard(*lock);

  auto session = ORV_TRY(open_session(storage));
  auto existing = ORV_TRY(read_index_catalog_row(session, db, coll, name));
  if (existing) {
    if (auto conflict = existing_index_conflict(name, key_pattern, options, *existing)) {
      return std::unexpected(std::move(*conflict));
    }
    return false;
  }

  core::Document stored_options = options;
  stored_options.insert("entryFormat", core::Value(kIndexEntryFormat));
  const IndexWriteSpec spec =
      IndexWriteSpec::from_spec(IndexSpec{std::string(name), key_pattern, stored_options});
  auto built = ORV_TRY(build_entries(session, db, coll, spec));
  if (built.multikey) stored_options.insert("multikey", core::Value(true));

  const BatchAdmission admission{storage.runtime->disk_space, WriteClass::Call};
  // Entries left under this name by an earlier build that failed before its
  // catalog row was written would otherwise become part of the new index.
  ORV_TRY(drop_index_entries(session, admission, db, coll, name));
  // The entries go in first, in as many transactions as they need; then the
  // collection (when it is new), the catalog row and the oplog entry commit
  // together. Until then the entries lie under no catalog row, where no read
  // looks: a build that fails removes them, and what a full disk or the
  // process's end keeps it from removing goes at the next open.
  auto built_index = [&]() -> Result<void> {
    ORV_TRY(write_built_entries(session, admission, db, coll, name, built.entry_keys,
                                [] { ddl_step("index entries"); }));
    return run_write_frame_held(
        storage, "create_index", [&](WriteAttempt& attempt) -> Result<void> {
          wt::WtSession& txn = attempt.session();
          CatalogChangeScope& catalog_scope = attempt.catalog_scope();
          ORV_TRY(
              ensure_collection(txn, catalog_scope, db, coll, storage.data_nonlogged_effective));
          ORV_TRY(write_index_catalog_row(txn, catalog_scope, db, coll, name,
                                          index_catalog_row(key_pattern, stored_options)));
          return log_created_index(attempt, db, coll, name, key_pattern, options);
        });
  }();
  if (!built_index) {
    (void)drop_index_entries(session, admission, db, coll, name);
    return std::unexpected(std::move(built_index.error()));
  }
  return true;
}

}  // namespace orvandel::storage
