#include "storage/index/collection_catalog.hpp"

#include <memory>
#include <utility>

namespace orvandel::storage {

Result<CatalogSnapshot> load_collection_catalog(wt::WtSession& session, std::string_view db,
                                                std::string_view coll) {
  auto catalog = std::make_shared<CollectionCatalog>();
  auto meta = get_collection_meta(session, db, coll);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (*meta) {
    catalog->exists = true;
    catalog->meta = std::move(**meta);
    catalog->oplog = oplog_options_of(catalog->meta);
  }
  auto specs = load_index_specs(session, db, coll);
  if (!specs) return std::unexpected(std::move(specs.error()));
  catalog->indexes = std::move(*specs);
  catalog->write_specs = collect_index_write_specs(catalog->indexes);
  return CatalogSnapshot(std::move(catalog));
}

Result<CatalogSnapshot> ensured_collection_catalog(wt::WtSession& session, std::string_view db,
                                                   std::string_view coll, bool data_nonlogged) {
  auto catalog = collection_catalog(session, db, coll);
  if (!catalog || (*catalog)->exists) return catalog;
  if (auto ensured = ensure_collection(session, db, coll, data_nonlogged); !ensured) {
    return std::unexpected(std::move(ensured.error()));
  }
  // The row just written is this thread's change: read from the rows.
  return collection_catalog(session, db, coll);
}

Result<CatalogSnapshot> collection_catalog(wt::WtSession& session, std::string_view db,
                                           std::string_view coll) {
  auto lookup = catalog_lookup();
  if (!lookup) return load_collection_catalog(session, db, coll);
  if (CatalogSnapshot cached = lookup->find(db, coll)) return cached;
  auto loaded = load_collection_catalog(session, db, coll);
  if (!loaded) return loaded;
  // Missing collections are not kept: a caller naming many of them would
  // fill the cache, and reading them costs little.
  if (!(*loaded)->exists) return loaded;
  lookup->keep(db, coll, *loaded);
  return loaded;
}

}  // namespace orvandel::storage
