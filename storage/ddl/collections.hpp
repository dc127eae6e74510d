// The collection operations of the handle that write an oplog entry (the
// others are declared in api.hpp): creation with options, and collMod.
// Both hold the DDL mutex, then the collection's lock, and run as one
// transaction with their entry (common/catalog.hpp tells the rows).
#pragma once

#include <string_view>

#include "core/bson/value.hpp"
#include "storage/common/errors.hpp"

namespace orvandel::storage {

class Storage;

// Creates the collection when it has no row (true) and, while the oplog is
// written, gives it a UUID and appends its "c" create entry; an existing
// collection answers false and nothing changes.
Result<bool> create_collection_with_options(Storage& storage, std::string_view db,
                                            std::string_view coll,
                                            const core::Document& options);

// set_collection_options, then, while the oplog is written, a "c" collMod
// entry {collMod: coll, options...} with the collection's UUID.
Result<void> coll_mod(Storage& storage, std::string_view db, std::string_view coll,
                      const core::Document& options);

}  // namespace orvandel::storage
