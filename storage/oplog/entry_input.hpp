// What an oplog append receives, and the stamping every written entry gets.
//
// An entry arrives either already encoded (build_oplog_entry) or as a
// document; either way its stored bytes end with `ts` (its cluster time) and
// then `wall` (milliseconds since the Unix epoch, one reading per append or
// hand-off). A document keeps an existing `ts` or `wall` field where it
// stands. Pure apart from reading the wall clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/errors.hpp"
#include "storage/oplog/cluster_time.hpp"

namespace orvandel::storage {

// One entry to append: encoded bytes (build_oplog_entry) or a document.
using OplogEntryInput = std::variant<core::Bytes, core::Document>;
// Position i holds the pre-image of entry i, when it has one.
using OplogPreImages = std::vector<std::optional<core::Bytes>>;

// Milliseconds since the Unix epoch, 0 before it.
std::int64_t oplog_wall_clock_millis();

// The entry's stored bytes, ending with `ts` and then `wall`. A document is
// stamped in place and encoded with `_id` first; failures are Bson.
Result<core::Bytes> finish_oplog_entry(OplogEntryInput& entry, ClusterTime time,
                                       std::int64_t wall);

// The same for an encoded entry, left as it is.
Result<core::Bytes> stamp_oplog_entry(std::string_view entry, ClusterTime time,
                                      std::int64_t wall);

// The same into `out` (its contents replaced, its buffer reused); `out` is
// left as it was on failure.
Result<void> stamp_oplog_entry_into(core::Bytes& out, std::string_view entry, ClusterTime time,
                                    std::int64_t wall);

// What stamping adds to an encoded entry: the elements `ts` (12 bytes) and
// `wall` (14 bytes).
inline constexpr std::uint64_t kOplogStampBytes = 26;

}  // namespace orvandel::storage
