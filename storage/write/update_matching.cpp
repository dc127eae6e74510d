/*
 * Turns one update call into record writes, index maintenance and queued oplog entries.
 * update_matching settles once what does not depend on stored data (the kind, the folded dates,
 * the in-place plan); UpdateCall::run does the rest anew in each attempt: take the catalog, match,
 * write the matched records, upsert when there were none, append the entries. A record is either
 * patched in its stored bytes or decoded, updated, checked and encoded. One UpdateCall serves all
 * attempts, so run assigns its per-attempt fields before the helpers read them.
 */
#include "storage/write/update_matching.hpp"

#include <algorithm>
#include <utility>

#include "core/bson/codec.hpp"
#include "core/query/matcher.hpp"
#include "core/update/apply.hpp"
#include "core/update/diff.hpp"
#include "core/update/in_place.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/storage.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/index/catalog.hpp"
#include "storage/index/collection_catalog.hpp"
#include "storage/index/keys.hpp"
#include "storage/index/maintenance.hpp"
#include "storage/index/unique.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/query/matching.hpp"
#include "storage/write/current_date.hpp"
#include "storage/write/frame.hpp"
#include "storage/write/write_support.hpp"

namespace orvandel::storage {
namespace {

StorageError update_error(core::UpdateError error) {
  return std::holds_alternative<core::ImmutableField>(error) ? StorageError::immutable_field()
                                                             : StorageError::query_unsupported();
}

// The limit applies to the encoded form that gets stored: 16777216 bytes pass, 16777217 fail.
Result<core::Bytes> sized_document(const core::Document& doc) {
  auto bytes = ORV_TRY(encode_doc_id_first(doc));
  if (bytes.size() > kMaxDocumentSize) {
    return std::unexpected(StorageError::document_too_large(bytes.size()));
  }
  return bytes;
}

// Whether no index can see what the in-place update changes: every index
// names its input fields and none of them is one the update names. Unique
// indexes are left to the general route, which checks them on every write.
bool in_place_allowed(const core::InPlaceUpdate& update,
                      const std::vector<IndexWriteSpec>& indexes) {
  for (const IndexWriteSpec& index : indexes) {
    // An index without a list of input fields might read any field, so it rules the route out.
    if (index.enforces_unique() || !index.input_fields) return false;
    for (const std::string& field : *index.input_fields) {
      const auto& named = update.fields();
      if (std::find(named.begin(), named.end(), field) != named.end()) return false;
    }
  }
  return true;
}

// Keeps references and views to the arguments and to update_matching's locals, so it must not
// outlive that call.
class UpdateCall {
 public:
  UpdateCall(Storage& storage, std::string_view db, std::string_view coll,
             const core::Document& filter, bool replacement, const core::DocumentUpdateFn& apply,
             const std::optional<core::InPlaceUpdate>& in_place, bool multi, bool upsert)
      : storage_(storage),
        db_(db),
        coll_(coll),
        filter_(filter),
        replacement_(replacement),
        apply_(apply),
        in_place_(in_place),
        multi_(multi),
        upsert_(upsert) {}

  // Counts and pending entries are locals, so a retry after a write conflict starts from zero
  // instead of adding to those of the rolled-back attempt.
  Result<UpdateResult> run(WriteAttempt& attempt) {
    wt::WtSession& session = attempt.session();
    catalog_scope_ = &attempt.catalog_scope();
    auto catalog = ORV_TRY(attempt.ensured_catalog());
    // Held in a member because indexes() returns a reference into the snapshot, which the helpers
    // use until the attempt ends.
    catalog_ = std::move(catalog);
    // Decided per attempt: the collection lock is free during a back-off, so the indexes may have
    // changed since the last one.
    in_place_route_ = in_place_ && in_place_allowed(*in_place_, indexes());
    auto target = ORV_TRY(attempt.oplog_target());
    target_ = target;
    with_pre_images_ = target_ != nullptr && catalog_->oplog.record_pre_images;
    // A limit of 0 stands for all matches, 1 for the first. The matches are collected before any
    // write, so a rewritten document is not met again by the same scan.
    auto matched = ORV_TRY(
        matching_records(session, db_, coll_, *catalog_, filter_, multi_ ? 0 : 1,
                         attempt.may_block()));

    UpdateResult result;
    PendingOplog pending;
    for (const StoredRecord& record : matched.records) {
      ORV_TRY(update_one(session, record, result, pending));
      result.matched += 1;
    }
    // Checked before the upsert, because a scan that could not decide has not shown that nothing
    // matched. The error also rolls back the writes the loop has made.
    if (matched.end == ScanEnd::Undecided) {
      return std::unexpected(StorageError::query_unsupported());
    }
    // Documents the update left equal are counted in matched too, so they prevent the upsert.
    if (result.matched == 0 && upsert_) {
      ORV_TRY(upsert_one(session, result, pending));
    }
    ORV_TRY(pending.append(attempt.oplog(), session));
    return result;
  }

 private:
  const std::vector<IndexWriteSpec>& indexes() const { return catalog_->write_specs; }

  // On the general route the uniqueness and size checks come before the first write; then follow
  // the new index entries, the row and the removal of stale entries. No step undoes earlier ones:
  // an error makes the frame roll the whole attempt back.
  Result<void> update_one(wt::WtSession& session, const StoredRecord& record,
                          UpdateResult& result, PendingOplog& pending) {
    if (in_place_route_) {
      // Without a patch this record falls through to the general route, while other records of the
      // call may still be patched.
      if (std::optional<core::InPlacePatch> patch = in_place_->apply(record.doc)) {
        return write_patch(session, record, std::move(*patch), result, pending);
      }
    }
    auto old_doc = ORV_TRY(decode_stored_doc(record.doc));
    auto new_doc = apply_(old_doc, false);
    if (!new_doc) return std::unexpected(update_error(new_doc.error()));
    if (*new_doc == old_doc) return {};

    DocumentKeys new_keys(*new_doc, indexes());
    // The record's own id is passed so that it does not collide with itself: with a unique index
    // on a, changing {a: 1, b: 1} to {a: 1, b: 2} keeps the key a = 1.
    auto conflict =
        ORV_TRY(check_unique_constraints(session, db_, coll_, new_keys, record.record_id));
    if (conflict) return std::unexpected(StorageError::duplicate_key(std::move(*conflict)));
    auto bytes = ORV_TRY(sized_document(*new_doc));
    // Only the difference is written: with indexes on a and b, changing a from 1 to 2 adds the
    // entry for 2, removes the one for 1 and leaves b's alone.
    auto changes = ORV_TRY(index_key_changes(old_doc, new_keys, record.record_id));
    ORV_TRY(insert_entry_keys(session, db_, coll_, changes.add));
    result.modified += 1;

    ORV_TRY(store_document(session, record, bytes));
    ORV_TRY(remove_entry_keys(session, db_, coll_, changes.remove));
    ORV_TRY(mark_multikey(session, *catalog_scope_, db_, coll_, new_keys));
    if (target_ == nullptr) return {};

    core::Bytes o;
    if (replacement_) {
      o = bytes;
    } else {
      // Computed after the row is written; when there is no diff, the error rolls that write back.
      std::optional<core::Document> diff = core::diff_documents(old_doc, *new_doc);
      if (!diff) return std::unexpected(StorageError::query_unsupported());
      auto body = ORV_TRY(diff_entry_body(std::move(*diff)));
      o = std::move(body);
    }
    const core::Value* id = old_doc.get("_id");
    std::optional<core::Bytes> pre_image;
    if (with_pre_images_) {
      // Encoded again rather than copied from record.doc, since the row may be stored in another
      // form.
      auto old_bytes = ORV_TRY(encode_doc_id_first(old_doc));
      pre_image = std::move(old_bytes);
    }
    return log_update(o, id != nullptr ? *id : core::Value(core::Null{}), std::move(pre_image),
                      pending);
  }

  // The in-place route's write: no index entry can change (the route is
  // taken only when no index reads a field the update names, and none is
  // unique), so none is checked, added, removed or marked; the stored bytes
  // are the old document's encoding, and so its pre-image.
  Result<void> write_patch(wt::WtSession& session, const StoredRecord& record,
                           core::InPlacePatch patch, UpdateResult& result,
                           PendingOplog& pending) {
    if (!patch.modified) return {};
    result.modified += 1;
    ORV_TRY(store_document(session, record, patch.document));
    if (target_ == nullptr) return {};
    auto body = ORV_TRY(diff_entry_body(std::move(patch.description)));
    std::optional<core::Bytes> pre_image;
    if (with_pre_images_) pre_image = record.doc;
    return log_update(body, patch.id, std::move(pre_image), pending);
  }

  // Replaces the value under the same record id and keeps the row's id key in front of the new
  // bytes, so the natural-order row needs no change.
  Result<void> store_document(wt::WtSession& session, const StoredRecord& record,
                              std::string_view bytes) {
    auto cursor = ORV_TRY(open_doc_cursor(session, db_, coll_, false));
    ORV_TRY(cursor.set_key_ssq(db_, coll_, record.record_id));
    cursor.set_value_u(frame_doc_value(record.id_key, bytes));
    ORV_TRY(cursor.update());
    return {};
  }

  // {$v: 2, diff: <description>}: the `o` of an operator update's entry.
  static Result<core::Bytes> diff_entry_body(core::Document description) {
    core::Document body;
    body.append("$v", core::Value(std::int32_t{2}));
    body.append("diff", core::Value(std::move(description)));
    auto encoded = core::encode_document(body);
    if (!encoded) return std::unexpected(StorageError::from_bson(encoded.error()));
    return std::move(*encoded);
  }

  // Needs a non-null target_; both callers return earlier when the oplog is off. The entry is only
  // queued here, and run appends it after the last record.
  Result<void> log_update(std::string_view o, const core::Value& id,
                          std::optional<core::Bytes> pre_image, PendingOplog& pending) {
    auto o2 = ORV_TRY(encode_id_doc(id));
    auto entry = ORV_TRY(build_oplog_entry("u", target_->ns, target_->ui(), o, o2));
    pending.add(std::move(entry), std::move(pre_image));
    return {};
  }

  // Applies the update to the seed: filter {a: 5, b: {$gt: 2}} with {$set: {c: 1}} inserts {a: 5,
  // c: 1} plus a generated `_id`.
  Result<void> upsert_one(wt::WtSession& session, UpdateResult& result, PendingOplog& pending) {
    auto new_doc = apply_(upsert_seed(filter_), true);
    if (!new_doc) return std::unexpected(update_error(new_doc.error()));
    if (!new_doc->contains("_id")) add_generated_id(*new_doc);
    const core::Value id = *new_doc->get("_id");

    DocumentKeys keys(*new_doc, indexes());
    auto conflict = ORV_TRY(check_unique_constraints(session, db_, coll_, keys, std::nullopt));
    if (conflict) return std::unexpected(StorageError::duplicate_key(std::move(*conflict)));
    auto id_key = ORV_TRY(document_id_key(storage_, id, catalog_->oplog.timeseries));
    auto bytes = ORV_TRY(sized_document(*new_doc));
    // Yields the record id that the document row and the index entries are written under, so it
    // must come before both.
    auto record_id =
        ORV_TRY(insert_natural_seq(storage_.runtime->oplog, session, db_, coll_, id_key));

    // Opened without overwriting, so an insert on an existing record id fails rather than
    // replacing that row.
    auto cursor = ORV_TRY(open_doc_cursor(session, db_, coll_, true));
    ORV_TRY(cursor.set_key_ssq(db_, coll_, record_id));
    cursor.set_value_u(frame_doc_value(id_key, bytes));
    ORV_TRY(cursor.insert());
    ORV_TRY(insert_index_entries(session, db_, coll_, keys, record_id));
    ORV_TRY(mark_multikey(session, *catalog_scope_, db_, coll_, keys));
    if (target_ != nullptr) {
      auto o2 = ORV_TRY(encode_id_doc(id));
      auto entry = ORV_TRY(build_oplog_entry("i", target_->ns, target_->ui(), bytes, o2));
      pending.add(std::move(entry), std::nullopt);
    }
    result.upserted_id = id;
    return {};
  }

  Storage& storage_;
  std::string_view db_;
  std::string_view coll_;
  const core::Document& filter_;
  bool replacement_;
  const core::DocumentUpdateFn& apply_;
  const std::optional<core::InPlaceUpdate>& in_place_;
  bool multi_;
  bool upsert_;
  // Per attempt.
  CatalogChangeScope* catalog_scope_ = nullptr;
  const OplogTarget* target_ = nullptr;  // null while the oplog is off
  CatalogSnapshot catalog_;
  bool with_pre_images_ = false;
  bool in_place_route_ = false;
};

}  // namespace

core::Document upsert_seed(const core::Document& filter) {
  core::Document seed;
  for (const core::Field& field : filter) {
    if (field.name.starts_with('$') || core::is_operator_document(field.value)) continue;
    seed.insert(field.name, field.value);
  }
  return seed;
}

core::Document update_result_document(const UpdateResult& result) {
  core::Document doc;
  doc.append("matched", core::Value(static_cast<std::int64_t>(result.matched)));
  doc.append("modified", core::Value(static_cast<std::int64_t>(result.modified)));
  if (result.upserted_id) doc.append("upserted_id", *result.upserted_id);
  return doc;
}

Result<UpdateResult> update_matching(Storage& storage, std::string_view db, std::string_view coll,
                                     const core::Document& filter, const core::Document& update,
                                     bool multi, bool upsert, MayBlockHook& may_block) {
  const core::UpdateKind kind = core::classify_update(update);
  // An empty update counts as a replacement, so it gets no in-place plan and its entry carries the
  // whole document.
  const bool replacement =
      kind == core::UpdateKind::Replacement || kind == core::UpdateKind::Empty;
  // Folded once, before the frame, so all matched documents and all retries get the same time.
  auto effective = ORV_TRY(fold_current_date(update, wall_clock_millis()));
  const core::DocumentUpdateFn apply(effective, filter);
  const std::optional<core::InPlaceUpdate> in_place =
      replacement ? std::nullopt : core::InPlaceUpdate::plan(effective);
  UpdateCall call(storage, db, coll, filter, replacement, apply, in_place, multi, upsert);
  return run_write_frame<UpdateResult>(
      storage, db, coll, "update_matching_core",
      [&](WriteAttempt& attempt) { return call.run(attempt); }, may_block);
}

}  // namespace orvandel::storage
