// The public reads of a collection's rows. Rows stored under a name without
// a catalog row belong to no collection (those of a drop or rename past its
// commit whose rows are still being removed or moved), so such a read
// answers as for an empty collection. Only while such an operation is
// unfinished (Storage::unfinished_ddl) does a read look for the catalog
// row; otherwise every stored row belongs to a collection.
//
// A read runs in one snapshot transaction, begun before it looks at
// anything: the catalog rows, index entries and documents it reads are all
// as of that moment, so that an index created or dropped by another thread
// meanwhile cannot make it miss or repeat documents (an index's entries are
// all written before its catalog row, and its catalog row goes before its
// entries). Whether the catalog row is looked at is decided by a counter
// outside the snapshot, so a read that overlaps a drop or rename may still
// see it part-way, as any read that takes no lock may.
#pragma once

#include <string_view>
#include <utility>

#include "storage/common/catalog.hpp"
#include "storage/common/catalog_cache.hpp"
#include "storage/common/storage.hpp"

namespace orvandel::storage {

// A session of its own for one read, with the read's snapshot begun. The
// read writes nothing; its transaction is rolled back when the session goes.
inline Result<SessionLease> open_read_session(Storage& storage, MayBlockHook& may_block) {
  auto session = ORV_TRY(open_session(storage, may_block));
  ORV_TRY(session.begin_transaction());
  return session;
}

// Whether the rows stored under the name are a collection's.
inline Result<bool> rows_are_readable(Storage& storage, wt::WtSession& session,
                                      std::string_view db, std::string_view coll) {
  if (storage.unfinished_ddl.load() == 0) return true;
  return collection_row_exists(session, db, coll);
}

// `read(session, catalog_scope)` on a session of its own, in the read's
// snapshot, when the rows are readable; T{} when they are not. A read that
// plans from the collection's catalog reads it through the scope.
template <class T, class Read>
Result<T> read_collection(Storage& storage, std::string_view db, std::string_view coll,
                          MayBlockHook& may_block, Read&& read) {
  // Before the snapshot, so that the catalog cache serves only entries that
  // hold in it (catalog_cache.hpp).
  CatalogChangeScope catalog_scope(storage.catalog_cache);
  auto session = ORV_TRY(open_read_session(storage, may_block));
  auto readable = ORV_TRY(rows_are_readable(storage, session, db, coll));
  if (!readable) return T{};
  return read(session, catalog_scope);
}

}  // namespace orvandel::storage
