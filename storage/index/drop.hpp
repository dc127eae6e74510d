// Dropping secondary indexes: the catalog row, every entry, and one
// dropIndexes command entry per index while the oplog is on. The implicit
// _id_ index cannot be dropped.
//
// Both hold the DDL mutex, then the collection's lock, for the whole call,
// and run on a session of their own without a transaction: rows removed
// before a failure stay removed. Entries of one index are removed by
// drop_index_entries (maintenance.hpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "storage/errors.hpp"

namespace orvandel::storage {

class Storage;

// True when the index existed; false for "_id_" and for an unknown name
// (nothing changed, nothing logged).
Result<bool> drop_index(Storage& storage, std::string_view db, std::string_view coll,
                        std::string_view name);

// The number of secondary indexes the collection had; their entries are
// logged together, in catalog order, after every removal.
Result<std::uint64_t> drop_all_indexes(Storage& storage, std::string_view db,
                                       std::string_view coll);

}  // namespace orvandel::storage
