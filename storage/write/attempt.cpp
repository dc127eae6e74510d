/*
 * Implements the lazy, cached lookups of a write attempt: the collection's catalog and the target
 * of its oplog entries. Both read through the attempt's session and catalog scope, and a failed
 * read caches nothing, so a later call tries again.
 */
#include "storage/write/attempt.hpp"

#include <utility>

#include "storage/common/storage.hpp"
#include "storage/oplog/entries.hpp"

namespace orvandel::storage {

WriteAttempt::WriteAttempt(Storage& storage, wt::WtSession& session, std::string_view db,
                           std::string_view coll, OplogAttempt& oplog, MayBlockHook& may_block)
    : storage_(storage),
      session_(session),
      db_(db),
      coll_(coll),
      may_block_(may_block),
      catalog_scope_(storage.catalog_cache),
      oplog_(oplog) {}

Result<CatalogSnapshot> WriteAttempt::catalog() {
  if (catalog_ == nullptr) {
    auto read = ORV_TRY(collection_catalog(session_, catalog_scope_, db_, coll_));
    catalog_ = std::move(read);
  }
  return catalog_;
}

Result<CatalogSnapshot> WriteAttempt::ensured_catalog() {
  // A cached catalog that says the collection is missing is not final here: it is replaced, and
  // catalog() returns the new one from then on.
  if (catalog_ == nullptr || !catalog_->exists) {
    auto read = ORV_TRY(
        ensured_collection_catalog(session_, catalog_scope_, db_, coll_,
                                   storage_.data_nonlogged_effective, may_block_));
    catalog_ = std::move(read);
  }
  return catalog_;
}

Result<const OplogTarget*> WriteAttempt::oplog_target() {
  // Call ensured_catalog() first when the collection may be missing: a target decided before its
  // creation has no UUID and is kept.
  if (!target_decided_) {
    if (oplog_.writes()) {
      auto catalog = ORV_TRY(this->catalog());
      OplogTarget target{collection_ns(db_, coll_), std::nullopt};
      if (catalog->exists) {
        auto uuid = ORV_TRY(collection_uuid_bytes(session_, catalog_scope_, db_, coll_,
                                                   catalog->oplog.uuid));
        target.uuid = std::move(uuid);
      }
      target_ = std::move(target);
    }
    // A separate flag, since an empty target_ is also a decided answer.
    target_decided_ = true;
  }
  return target_ ? &*target_ : nullptr;
}

}  // namespace orvandel::storage
