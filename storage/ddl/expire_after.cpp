/*
 * Gives an existing index a new expireAfterSeconds by reading its catalog row, changing the
 * options document inside it and writing the whole row back. The DDL mutex and the collection's
 * lock are taken before the read and kept past the commit, so no other holder of them can change
 * the row in between and have its change overwritten.
 */
#include "storage/ddl/expire_after.hpp"

#include <mutex>

#include "storage/common/admitted_commit.hpp"
#include "storage/common/storage.hpp"
#include "storage/index/catalog.hpp"

namespace orvandel::storage {

Result<bool> set_index_expire_after_seconds(Storage& storage, std::string_view db,
                                            std::string_view coll, std::string_view name,
                                            std::int64_t seconds) {
  std::scoped_lock ddl(storage.ddl_mutex);
  std::shared_ptr<CollectionLock> lock = storage.collection_lock(db, coll);
  std::scoped_lock guard(*lock);
  CatalogChangeScope catalog_scope(storage.catalog_cache);
  auto session = ORV_TRY(open_session(storage));

  auto row = ORV_TRY(read_index_catalog_row(session, db, coll, name));
  if (!row) return false;
  core::Document& fields = *row;
  const core::Value* current = fields.get("options");
  const core::Document* current_options = current ? current->get_if<core::Document>() : nullptr;
  // A row whose options are missing or not a document starts from an empty one, so setting 3600
  // there leaves {expireAfterSeconds: 3600}.
  core::Document options = current_options ? *current_options : core::Document();
  options.insert("expireAfterSeconds", core::Value(seconds));
  fields.insert("options", core::Value(std::move(options)));
  ORV_TRY(run_admitted_transaction(storage.runtime->disk_space, session, WriteClass::Call, [&] {
    return write_index_catalog_row(session, catalog_scope, db, coll, name, fields);
  }));
  return true;
}

}  // namespace orvandel::storage
