// The oplog shard tables that appends write.
//
// The shard count (1 to 16, default 2) comes from ORVANDEL_OPLOG_SHARDS,
// read once per process the first time any handle needs it and kept for
// every handle after. An append writes all its entries to the shard of its
// first sequence number, creating that table the first time this handle
// needs it (a bit per shard in the shared runtime's oplog_shard_mask).
// Readers look at all sixteen shard tables, so an earlier process's count
// never matters to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/common/errors.hpp"
#include "storage/common/shared_runtime.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

inline constexpr int kDefaultOplogShards = 2;

// The count an ORVANDEL_OPLOG_SHARDS value gives: a strict signed decimal
// from 1 to 16; anything else (absent, not UTF-8, unreadable, out of range)
// gives the default. Pure.
int oplog_shard_count_from(std::optional<std::string_view> value);

// The process-wide count; the first caller reads the environment, concurrent
// first callers wait for its answer.
int oplog_shard_count();

// The shard of a range starting at `first_seq`: first_seq modulo the
// process-wide count, taken non-negative.
int oplog_shard_for_seq(std::int64_t first_seq);

// The uri of the shard table for a range starting at `first_seq`
// (first_seq modulo the count, non-negative), created with
// oplog_table_config when its bit in the runtime's oplog_shard_mask is
// clear; the bit is set only once the table is known to exist. Two appends
// may both create a table: creating an existing one with the same
// configuration succeeds.
Result<std::string> ensure_oplog_shard(SharedRuntime& runtime, wt::WtSession& session,
                                       std::int64_t first_seq);

}  // namespace orvandel::storage
