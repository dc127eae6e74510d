// Creating a secondary index: refuses key patterns the engine cannot index,
// settles a clash with an index of the same name, creates the collection
// when missing, builds the entries of the documents already stored (unique
// keys enforced, multikey detected), writes the entries and then the catalog
// row, and logs a createIndexes command entry while the oplog is on.
//
// Holds the DDL mutex, then the collection's lock, for the whole call; runs
// on a session of its own, the entries written in batches that each ask the
// disk guard (maintenance.hpp). Nothing is written before the build has
// succeeded, so a refused build (duplicate keys, unsupported values or
// filters) leaves no index rows; readers see the index once its catalog row
// exists. A build that fails after its first entries (a full disk, say)
// leaves no index: it removes its entries, and what it cannot remove, the
// handle having stopped writing, goes at the next open.
//
// The handle operations described here are declared in api.hpp.
#pragma once

#include <string_view>

#include "core/bson/value.hpp"

namespace orvandel::storage {

// The index spec that the createIndexes entry logs: v: 2, key, name, then
// the caller's options as given (any named v, key or name left out), so that
// replaying the entry recreates the same index.
core::Document logged_index_spec(std::string_view name, const core::Document& key_pattern,
                                 const core::Document& options);

}  // namespace orvandel::storage
