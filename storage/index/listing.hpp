// Reports on a collection's indexes: the listIndexes documents (the implicit
// _id_ index included) and the bytes each index's keys occupy.
//
// Read-only; each call reads through a session of its own without any lock,
// index_sizes in one snapshot (collection_reads.hpp).
#pragma once

#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/errors.hpp"

namespace orvandel::storage {

class Storage;

// {v: 2, key, name, then every stored option in order} per index, sorted by
// name in byte order (stable, _id_ before the catalog's indexes on a tie);
// empty when the collection does not exist.
Result<std::vector<core::Document>> list_indexes(Storage& storage, std::string_view db,
                                                 std::string_view coll);

// Index name -> Int64 bytes: "_id_" (the documents' id_key lengths, when
// any), then each index with entries, in entry-table order (the entry keys'
// lengths).
Result<core::Document> index_sizes(Storage& storage, std::string_view db, std::string_view coll);

}  // namespace orvandel::storage
