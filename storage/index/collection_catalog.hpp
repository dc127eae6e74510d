// The catalog of one collection as its rows say, read in the caller's
// session or taken from the catalog held in memory through the caller's
// catalog scope (common/catalog_cache.hpp, whose file comment says when a
// kept catalog may be used).
#pragma once

#include <string_view>
#include <vector>

#include "storage/common/catalog.hpp"
#include "storage/common/catalog_cache.hpp"
#include "storage/common/errors.hpp"
#include "storage/common/may_block.hpp"
#include "storage/index/catalog.hpp"
#include "storage/oplog/entries.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

// What the catalog rows of one collection say, as of one snapshot.
struct CollectionCatalog {
  bool exists = false;
  CollectionMeta meta;                      // the row's document; empty without a row
  CollectionOplogOptions oplog;             // oplog_options_of(meta)
  std::vector<IndexSpec> indexes;           // catalog order, as load_index_specs
  std::vector<IndexWriteSpec> write_specs;  // the same, as collect_index_write_specs
};

// Reads and parses the rows in the session (no cache).
Result<CatalogSnapshot> load_collection_catalog(wt::WtSession& session, std::string_view db,
                                                std::string_view coll);

// The collection's catalog as the session's transaction sees it: kept in
// memory when the scope may be served it (see the file comment), otherwise
// read from the rows (and kept when allowed and the collection exists). The
// scope was opened before the session's transaction began.
Result<CatalogSnapshot> collection_catalog(wt::WtSession& session,
                                           CatalogChangeScope& catalog_scope, std::string_view db,
                                           std::string_view coll);

// collection_catalog after ensure_collection (the implicit creation, whose
// row the scope notes, told to `may_block`): the returned catalog says the
// collection exists.
Result<CatalogSnapshot> ensured_collection_catalog(wt::WtSession& session,
                                                   CatalogChangeScope& catalog_scope,
                                                   std::string_view db, std::string_view coll,
                                                   bool data_nonlogged, MayBlockHook& may_block);

}  // namespace orvandel::storage
