// Reading the oplog back.
//
// Entries are spread over the sixteen shard tables and the legacy table,
// each keyed by sequence number; the merged read walks them together in
// sequence order (between equal keys the table earlier in merge order, the
// shards 0..15 then the legacy table, wins; empty values are passed over).
// read_oplog cuts at the visible sequence so that a reader never moves past
// an entry that can still appear.
//
// Each handle operation opens its own session and releases it with its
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

#include "core/bson/value.hpp"
#include "storage/errors.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

class Storage;

// (sequence number, entry bytes), in increasing order, one per number.
using OplogRead = std::vector<std::pair<std::int64_t, core::Bytes>>;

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

// The visible entries numbered >= start_seq, at most `limit`; the empty list
// without opening a session when start_seq is above the visible sequence.
Result<OplogRead> read_oplog(Storage& storage, std::int64_t start_seq, std::uint64_t limit);

// The pre-image stored for the entry `seq`; none without a row or for an
// empty value.
Result<std::optional<core::Bytes>> read_preimage(Storage& storage, std::int64_t seq);

// The lowest sequence number stored in any oplog table, 0 when none. A
// missing legacy table is an error (open creates it).
Result<std::int64_t> oplog_floor_seq(Storage& storage);

// The sequence number at which the cluster time (secs, inc) begins: the
// first entry whose `ts` is at or after it, or next_seq when there is none;
// answered once every number below it is visible, waiting in steps of at
// most 50 ms and 500 ms in all (after that, from the last pass).
Result<std::int64_t> find_seq_for_ts(Storage& storage, std::uint32_t secs, std::uint32_t inc);

}  // namespace orvandel::storage
