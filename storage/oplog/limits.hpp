// The two pruning limits the server may change at run time. Neither is
// checked nor stored across opens (every open starts at 3600 seconds and
// 100000 entries); the next prune, and the options reported for
// local.oplog.rs, use the new value. Lock-free; never fail.
#pragma once

#include <cstdint>

#include "storage/errors.hpp"

namespace orvandel::storage {

class Storage;

Result<void> set_oplog_retention_seconds(Storage& storage, std::int64_t secs);
Result<void> set_oplog_max_entries(Storage& storage, std::uint64_t n);

}  // namespace orvandel::storage
