/*
 * Builds one collection's catalog from its metadata row and index rows, and serves it from memory
 * where the caller's scope allows. A lookup tries the scope first, then reads the rows and offers
 * the result to the scope. The ensuring variant creates a missing collection and looks it up
 * again.
 */
#include "storage/index/collection_catalog.hpp"

#include <memory>
#include <utility>

namespace orvandel::storage {

Result<CatalogSnapshot> load_collection_catalog(wt::WtSession& session, std::string_view db,
                                                std::string_view coll) {
  auto catalog = std::make_shared<CollectionCatalog>();
  auto meta = ORV_TRY(get_collection_meta(session, db, coll));
  // Without a metadata row the catalog stays marked as not existing, yet the index rows are still
  // read.
  if (meta) {
    catalog->exists = true;
    catalog->meta = std::move(*meta);
    catalog->oplog = oplog_options_of(catalog->meta);
  }
  auto specs = ORV_TRY(load_index_specs(session, db, coll));
  catalog->indexes = std::move(specs);
  // Passes a copy, because from_spec moves out of its input and `indexes` must stay whole.
  catalog->write_specs = collect_index_write_specs(catalog->indexes);
  return CatalogSnapshot(std::move(catalog));
}

Result<CatalogSnapshot> ensured_collection_catalog(wt::WtSession& session,
                                                   CatalogChangeScope& catalog_scope,
                                                   std::string_view db, std::string_view coll,
                                                   bool data_nonlogged, MayBlockHook& may_block) {
  auto catalog = collection_catalog(session, catalog_scope, db, coll);
  // Returns early both on a failed lookup and for an existing collection, so creation runs only
  // after a successful read found nothing.
  if (!catalog || (*catalog)->exists) return catalog;
  ORV_TRY(ensure_collection(session, catalog_scope, db, coll, data_nonlogged, may_block));
  // The row just written is the scope's change: read from the rows.
  return collection_catalog(session, catalog_scope, db, coll);
}

Result<CatalogSnapshot> collection_catalog(wt::WtSession& session,
                                           CatalogChangeScope& catalog_scope, std::string_view db,
                                           std::string_view coll) {
  // A null snapshot means the scope has nothing it may serve, not that the collection is missing.
  if (CatalogSnapshot kept = catalog_scope.find(db, coll)) return kept;
  auto loaded = ORV_TRY(load_collection_catalog(session, db, coll));
  // Missing collections are not kept: a caller naming many of them would
  // fill the cache, and reading them costs little.
  if (loaded->exists) catalog_scope.keep(db, coll, loaded);
  return loaded;
}

}  // namespace orvandel::storage
