// The public reads of a collection's rows. Rows stored under a name without
// a catalog row belong to no collection (a drop or rename part-way, or one a
// crash interrupted that the next open finishes), so such a read answers as
// for an empty collection.
//
// The catalog row is read first and the rows after it, with no snapshot
// spanning both: a read that overlaps a drop or rename may see it part-way,
// as any read that takes no lock may.
#pragma once

#include <string_view>
#include <utility>

#include "storage/catalog.hpp"
#include "storage/sessions.hpp"

namespace orvandel::storage {

// `read(session)` on a session of its own when the collection has a catalog
// row; T{} when it has none.
template <class T, class Read>
Result<T> read_collection(Storage& storage, std::string_view db, std::string_view coll,
                          Read&& read) {
  auto session = open_session(storage);
  if (!session) return std::unexpected(std::move(session.error()));
  auto exists = collection_row_exists(*session, db, coll);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return T{};
  return read(*session);
}

}  // namespace orvandel::storage
