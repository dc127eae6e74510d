// The oplog settings the server may change at run time: whether writes
// append oplog entries, and the two pruning limits. None is checked nor
// stored across opens (every open writes the oplog, and starts at 3600
// seconds and 100000 entries); the next write or prune, and the options
// reported for local.oplog.rs, use the new value. Lock-free; never fail.
#include "storage/common/api.hpp"
#include "storage/common/storage.hpp"

namespace orvandel::storage {

Result<void> set_enable_oplog(Storage& storage, bool on) {
  storage.write_oplog = on;
  return {};
}

Result<void> set_oplog_retention_seconds(Storage& storage, std::int64_t secs) {
  storage.oplog_settings->retention_seconds.store(secs, std::memory_order_relaxed);
  return {};
}

Result<void> set_oplog_max_entries(Storage& storage, std::uint64_t n) {
  storage.oplog_settings->max_entries.store(n, std::memory_order_relaxed);
  return {};
}

}  // namespace orvandel::storage
