// Reading the oplog back.
//
// Entries are spread over the sixteen shard tables and the legacy table,
// each keyed by sequence number; the merged read walks them together in
// sequence order (between equal keys the table earlier in merge order, the
// shards 0..15 then the legacy table, wins; empty values are passed over).
// read_oplog cuts at the visible sequence so that a reader never moves past
// an entry that can still appear.
//
// The handle operations (read_oplog, read_preimage, oplog_floor_seq,
// find_seq_for_ts) are declared in api.hpp. Each opens its own session and releases it with its
// cursors before returning; the OplogState mutex is held only to read the
// visible sequence or next_seq, never during table access. A shard table
// that does not exist is normal and skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

#include <absl/functional/function_ref.h>

#include "storage/common/api_types.hpp"
#include "storage/common/errors.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

class Storage;

// Calls `visit(seq, bytes)` for each stored entry numbered >= start_seq from
// every table, in sequence order, without regard to visibility, until it
// returns false. The bytes are the cursor's and valid only during the call,
// so a walk over the whole oplog holds one entry at a time.
Result<void> walk_oplog_entries(wt::WtSession& session, std::int64_t start_seq,
                                absl::FunctionRef<bool(std::int64_t, std::string_view)> visit);

// Up to `limit` stored entries numbered >= start_seq from every table, in
// sequence order, without regard to visibility.
Result<OplogRead> read_oplog_entries(wt::WtSession& session, std::int64_t start_seq,
                                     std::uint64_t limit);

}  // namespace orvandel::storage
