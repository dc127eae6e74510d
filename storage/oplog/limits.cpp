#include "storage/oplog/limits.hpp"

#include "storage/storage.hpp"

namespace orvandel::storage {

Result<void> set_oplog_retention_seconds(Storage& storage, std::int64_t secs) {
  storage.oplog_settings->retention_seconds.store(secs, std::memory_order_relaxed);
  return {};
}

Result<void> set_oplog_max_entries(Storage& storage, std::uint64_t n) {
  storage.oplog_settings->max_entries.store(n, std::memory_order_relaxed);
  return {};
}

}  // namespace orvandel::storage
