// The oplog's counters (OplogState), what pruning works from
// (OplogPruner), and the "state" row of table:orvandel_oplog_meta that
// carries the counters across a clean restart.
//
// At open the counters are loaded from the row and then raised to what the
// tables really hold, so that a store closed uncleanly still hands out
// sequence numbers and record ids above every stored one and cluster times
// above the last one recorded (the row's, or the newest stored entry's when
// that is later). The row is written only at close.
//
// The counters and OplogPruner themselves are common/oplog_state.hpp's.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bson/value.hpp"
#include "storage/common/errors.hpp"
#include "storage/common/oplog_state.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

inline constexpr std::string_view kOplogMetaStateKey = "state";

// Loads the counters at open (on the open's session, without a transaction):
// the "state" row raised to the stored keys, or, without a usable row, the
// state rebuilt from the tables. Fails when the meta table cannot be opened,
// a found value cannot be read, or any walk over existing tables fails.
Result<OplogState> load_oplog_meta(wt::WtSession& session);

// The open's adjustment: a non-zero last cluster time moves past the clock
// (max(secs, now) + 1, increment 0) and every stored entry counts as drained.
void adjust_oplog_state_at_open(OplogState& state, std::int64_t now_secs);

// The highest sequence number over every oplog table, 0 when none; the
// number of rows over them. Tables that do not exist are passed over.
Result<std::int64_t> max_oplog_seq(wt::WtSession& session);
Result<std::int64_t> count_oplog_rows(wt::WtSession& session);

// The four persisted counters as the row's document:
// {next_seq, last_ts_secs, last_ts_ord, next_nat_seq}, all 64-bit integers.
core::Document oplog_meta_state_doc(const OplogState& state);

// The document of one row of table:orvandel_oplog_meta; none when the row is
// missing, empty or not a document.
Result<std::optional<core::Document>> read_oplog_meta_row(wt::WtSession& session,
                                                         std::string_view key);
// A meta row's integer field: a 64-bit one as it is, a 32-bit one widened;
// none when missing or of another type.
std::optional<std::int64_t> meta_integer_field(const core::Document& doc, std::string_view name);
// A meta row's boolean field; false when missing or of another type.
bool meta_flag_field(const core::Document& doc, std::string_view name);

// Writes (replaces) one row of table:orvandel_oplog_meta; the row commits by
// itself unless the session has a transaction open.
Result<void> put_oplog_meta_row(wt::WtSession& session, std::string_view key,
                                const core::Document& doc);

// Writes the "state" row (replacing it) from the four counters of `state`.
Result<void> write_oplog_meta_state(wt::WtSession& session, const OplogState& state);

}  // namespace orvandel::storage
