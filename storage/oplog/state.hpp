// The oplog's counters (OplogState), the settings pruning works from
// (OplogSettings), and the "state" row of table:orvandel_oplog_meta that
// carries the counters across a clean restart.
//
// At open the counters are loaded from the row and then raised to what the
// tables really hold, so that a store closed uncleanly still hands out
// sequence numbers and record ids above every stored one and cluster times
// above the last one recorded (the row's, or the newest stored entry's when
// that is later). The row is written only at close.
//
// Locking: every OplogState field is read and written only under
// SharedOplogState::mutex, in short sections without input or output; the
// condition variable beside it wakes oplog waiters. Nothing else is taken
// while the mutex is held. OplogSettings' limits are atomics read without a
// lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/bson/value.hpp"
#include "storage/common/errors.hpp"
#include "wt/connection.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

inline constexpr std::string_view kOplogMetaStateKey = "state";

struct OplogState {
  std::int64_t next_seq = 1;      // the next oplog sequence number
  std::int64_t last_ts_secs = 0;  // the last cluster time handed out
  std::int64_t last_ts_ord = 0;
  std::int64_t next_nat_seq = 1;  // the next RecordId of the document store
  std::int64_t appended_since_prune = 0;
  std::uint64_t drained_since_prune = 0;
  std::int64_t entry_count = 0;        // entries believed stored
  std::int64_t drained_watermark = 0;  // asynchronous mode: written up to here
  std::int64_t given_up = 0;           // asynchronous mode: entries that will never be written
  std::map<std::int64_t, std::int64_t> completed_ranges;  // drained, not yet joined
  std::set<std::int64_t> in_flight;  // first numbers of unreleased reserved ranges
};

// The counters behind their mutex, with the condition variable that oplog
// waiters sleep on. Shared by the handle, the oplog settings and the
// background threads.
struct SharedOplogState {
  explicit SharedOplogState(OplogState initial) : state(std::move(initial)) {}
  std::mutex mutex;
  std::condition_variable changed;
  OplogState state;
};

// What pruning needs, built at open. `retention_seconds` and `max_entries`
// may be changed between calls (no ordering with other memory needed).
struct OplogSettings {
  std::shared_ptr<wt::WtConnection> conn;
  std::shared_ptr<SharedOplogState> state;
  std::shared_ptr<std::atomic<std::int64_t>> stable_seq_cell;
  std::shared_ptr<std::atomic<bool>> checkpoint_kick_flag;
  std::atomic<std::int64_t> retention_seconds{3600};
  std::atomic<std::uint64_t> max_entries{100000};
  std::mutex archive_mutex;
  std::optional<std::string> archive_dir;  // guarded by archive_mutex
  std::mutex prune_mutex;                  // one prune at a time
  // Where the next prune's walk starts (guarded by prune_mutex): no entry is
  // stored below it, nor can one still be written there (pruning.hpp). Each
  // open starts at 0, since its lost-entry markers may fill holes anywhere;
  // after that every oplog row is written under a number handed out above
  // the visible sequence, which the point never passes.
  std::int64_t prune_resume_seq = 0;
  bool stable_checkpointing = false;       // the handle's data_nonlogged_effective
  bool async_session = false;              // the handle's oplog is asynchronous
};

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
