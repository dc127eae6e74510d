// Changing the TTL of an existing index in place: the catalog row's
// options.expireAfterSeconds is set (an existing field keeps its place),
// nothing else of the index changes and no oplog entry is written. Replay
// of a collMod entry is its only caller.
//
// Holds the DDL mutex, then the collection's lock, for the whole call, on a
// session of its own without a transaction (the row commits by itself).
#pragma once

#include <cstdint>
#include <string_view>

#include "storage/common/errors.hpp"

namespace orvandel::storage {

class Storage;

// True when the index's catalog row existed (and now holds `seconds` as a
// 64-bit integer), false when there is no such row. A row that is not BSON
// gives its decoding error.
Result<bool> set_index_expire_after_seconds(Storage& storage, std::string_view db,
                                            std::string_view coll, std::string_view name,
                                            std::int64_t seconds);

}  // namespace orvandel::storage
