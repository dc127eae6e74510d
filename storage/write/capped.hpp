// Capped collections: after a batch insert the oldest documents are evicted
// until the collection's limits from its catalog row hold again.
//
// The limits: "capped" must be the Boolean true; "size" (bytes of stored
// documents, frames not counted) and "max" (documents) are each optional,
// read from an Int64, an Int32 or a Double (truncated, saturated, NaN as 0);
// another type leaves that limit absent. Both comparisons are strict. The
// eviction walks the collection in RecordId order and stops at the first
// document of the current batch, so a batch is never trimmed by itself.
//
// Runs inside the batch's attempt (its transaction, its catalog and oplog
// target, under its collection lock); takes no lock. Every eviction is an ordinary delete (row,
// index entries, natural-order row) and, while the oplog is written, adds a
// "d" entry (with the document as pre-image when the collection records
// them) after the batch's own entries.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/errors.hpp"
#include "storage/index/catalog.hpp"
#include "storage/write/attempt.hpp"
#include "storage/write/write_support.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

struct CappedLimits {
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> max;
  bool operator==(const CappedLimits&) const = default;
};

// None when the collection is not capped or has neither limit.
std::optional<CappedLimits> capped_limits(const CollectionMeta& meta);

Result<void> enforce_capped(WriteAttempt& attempt, const std::set<core::Bytes>& batch_id_keys,
                            PendingOplog& pending);

}  // namespace orvandel::storage
