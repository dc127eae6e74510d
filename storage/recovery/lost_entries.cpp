#include "storage/recovery/lost_entries.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "storage/common/admitted_commit.hpp"
#include "storage/common/diagnostics.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/table_access.hpp"
#include "storage/common/tables.hpp"
#include "storage/oplog/async_session.hpp"
#include "storage/oplog/cluster_time.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/oplog/entry_input.hpp"
#include "storage/oplog/reading.hpp"
#include "storage/oplog/shards.hpp"
#include "storage/oplog/state.hpp"
#include "storage/oplog/tables.hpp"
#include "storage/recovery/replay.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// The `ts` and `wall` a marker carries.
struct Stamp {
  ClusterTime time;
  std::int64_t wall = 0;
};

// The stamps of a stored entry; zero for what it lacks.
Stamp entry_stamp(std::string_view bytes) {
  Stamp stamp;
  auto doc = decode_stored_doc(bytes);
  if (!doc) return stamp;
  if (const core::Value* ts = doc->get("ts")) {
    if (const auto* value = ts->get_if<core::Timestamp>()) {
      stamp.time = ClusterTime{value->time, value->increment};
    }
  }
  if (const core::Value* wall = doc->get("wall")) {
    if (const auto* value = wall->get_if<core::DateTime>()) stamp.wall = value->millis;
  }
  return stamp;
}

Result<core::Bytes> marker(std::string_view message, const Stamp& stamp) {
  core::Document o;
  o.append("msg", message);
  OplogEntryInput entry = oplog_entry_doc("n", "", std::nullopt, std::move(o));
  return finish_oplog_entry(entry, stamp.time, stamp.wall);
}

// One marker open writes: over a hole, or over a stored entry (`bytes`
// long) whose pre-image goes with it.
struct LostRow {
  std::int64_t seq = 0;
  Stamp stamp;
  bool replaces = false;
  std::uint64_t bytes = 0;
};

// What open writes, in ascending number order.
struct LostPlan {
  std::vector<LostRow> rows;
  std::size_t holes = 0;
  std::size_t replaced = 0;
};

// Numbers from `first` to `last` without an entry, each stamped like the
// next stored entry (those above every stored one with `late`); with
// `cut_after` (the stable point of non-logged data tables) every stored
// entry after the first hole above it is replaced, and holes at or below it
// (entries pruned) are not lost.
Result<LostPlan> plan_lost_entries(wt::WtSession& session, std::int64_t first, std::int64_t last,
                                   std::optional<std::int64_t> cut_after, const Stamp& late) {
  LostPlan plan;
  bool cut = false;
  std::int64_t expected = first;
  auto holes_before = [&](std::int64_t end, const Stamp& stamp) {
    for (std::int64_t missing = expected; missing < end; ++missing) {
      if (cut_after && missing <= *cut_after) continue;
      plan.rows.push_back(LostRow{.seq = missing, .stamp = stamp});
      ++plan.holes;
      cut = cut || cut_after.has_value();
    }
  };
  ORV_TRY(walk_oplog_entries(session, first, [&](std::int64_t seq, std::string_view bytes) {
    // Decoded only for an entry that follows a hole or is replaced, once.
    std::optional<Stamp> stamp;
    const auto stamp_of = [&] {
      if (!stamp) stamp = entry_stamp(bytes);
      return *stamp;
    };
    if (seq > expected) holes_before(seq, stamp_of());
    if (cut) {
      plan.rows.push_back(
          LostRow{.seq = seq, .stamp = stamp_of(), .replaces = true, .bytes = bytes.size()});
      ++plan.replaced;
    }
    expected = seq + 1;
    return true;
  }));
  holes_before(last + 1, late);
  return plan;
}

Result<void> put_row(wt::WtCursor& cursor, std::int64_t seq, std::string_view value) {
  cursor.set_key_q(seq);
  cursor.set_value_u(value);
  ORV_TRY(cursor.insert());
  return {};
}

// The marker under a hole's number, in the shard of that number.
Result<void> write_hole(Storage& storage, wt::WtSession& session, std::int64_t seq,
                        std::string_view bytes) {
  auto uri = ORV_TRY(ensure_oplog_shard(*storage.runtime, session, seq));
  auto cursor = ORV_TRY(session.open_cursor(uri));
  return put_row(cursor, seq, bytes);
}

// The marker over the entry in every table that holds the number, and the
// entry's pre-image gone.
Result<void> replace_entry(wt::WtSession& session, std::int64_t seq, std::string_view bytes) {
  for (const std::string& uri : all_oplog_table_names()) {
    auto cursor = ORV_TRY(open_cursor_if_exists(session, uri));
    if (!cursor) continue;
    cursor->set_key_q(seq);
    auto found = ORV_TRY(search_key_found(*cursor));
    if (!found) continue;
    ORV_TRY(put_row(*cursor, seq, bytes));
  }
  auto pre_images = ORV_TRY(session.open_cursor(kPreimagesTable));
  pre_images.set_key_q(seq);
  auto removed = pre_images.remove();
  if (!removed && removed.error().code != wt::kNotFound) {
    return std::unexpected(StorageError::from_wt(removed.error()));
  }
  return {};
}

std::int64_t next_seq(Storage& storage) {
  std::scoped_lock guard(storage.runtime->oplog.mutex);
  return storage.runtime->oplog.state.next_seq;
}

// A new cluster time and the wall clock.
Stamp fresh_stamp(Storage& storage) {
  std::scoped_lock guard(storage.runtime->oplog.mutex);
  return Stamp{next_cluster_time(storage.runtime->oplog.state, now_unix_secs()),
               oplog_wall_clock_millis()};
}

Result<void> write_row(Storage& storage, wt::WtSession& session, const LostRow& row) {
  auto bytes = ORV_TRY(marker(kLostEntryMessage, row.stamp));
  return row.replaces ? replace_entry(session, row.seq, bytes)
                      : write_hole(storage, session, row.seq, bytes);
}

// The first of the rows before `end` that the transaction writing
// rows[end - 1] down to it takes: one at least, whatever the bounds.
std::size_t batch_begin(const LostPlan& plan, std::size_t end, const LostEntryBatching& batching) {
  if (end == 0) return 0;
  std::size_t begin = end - 1;
  std::uint64_t bytes = plan.rows[begin].bytes;
  while (begin > 0 && end - begin < batching.rows && bytes < batching.entry_bytes) {
    --begin;
    bytes += plan.rows[begin].bytes;
  }
  return begin;
}

// One transaction: the rows [begin, end), highest first; with `last`, the
// closing marker (when asked for) and the row's replacement after them.
Result<std::optional<std::int64_t>> write_batch(Storage& storage, wt::WtSession& session,
                                                const LostPlan& plan, std::size_t begin,
                                                std::size_t end, bool last, bool closing_marker,
                                                bool async_now) {
  // Marks finish what the last handle left, and ask as the open's other
  // such writes do (disk_space.hpp). A batch without one holds only the row of
  // the session, the handle's own few bytes, which the reserve keeps room for
  // as it does for the close's rows: an open with nothing to mark never fails
  // for want of room.
  const bool marks = end > begin || (last && closing_marker);
  const WriteClass write_class = marks ? WriteClass::Open : WriteClass::Close;
  return run_admitted_transaction(
      storage.runtime->disk_space, session, write_class,
      [&]() -> Result<std::optional<std::int64_t>> {
        for (std::size_t i = end; i > begin; --i) {
          ORV_TRY(write_row(storage, session, plan.rows[i - 1]));
        }
        std::optional<std::int64_t> closing_seq;
        if (!last) return closing_seq;
        // The closing marker's number is taken once it commits (below), so that
        // a failure leaves the counters as loaded.
        std::int64_t next = next_seq(storage);
        if (closing_marker) {
          auto bytes = ORV_TRY(marker(kMaybeLostMessage, fresh_stamp(storage)));
          ORV_TRY(write_hole(storage, session, next, bytes));
          closing_seq = next++;
        }
        ORV_TRY(async_now ? write_async_session_row(session, {next, false})
                          : remove_async_session_row(session));
        return closing_seq;
      });
}

// Every row, highest first, in transactions cut as `batching` says: the
// closing marker's seq.
Result<std::optional<std::int64_t>> write_plan(Storage& storage, wt::WtSession& session,
                                               const LostPlan& plan, bool closing_marker,
                                               bool async_now, const LostEntryBatching& batching) {
  std::size_t end = plan.rows.size();
  for (std::size_t committed = 0;; ++committed) {
    if (batching.before_batch && !batching.before_batch(committed)) {
      return std::unexpected(StorageError::internal("oplog: marking lost entries stopped after " +
                                                    std::to_string(committed) + " transactions"));
    }
    const std::size_t begin = batch_begin(plan, end, batching);
    auto written =
        write_batch(storage, session, plan, begin, end, begin == 0, closing_marker, async_now);
    if (!written || begin == 0) return written;
    end = begin;
  }
}

void report_marked(const AsyncSessionRow& row, const LostPlan& plan,
                   std::optional<std::int64_t> closing_seq) {
  if (plan.rows.empty() && !closing_seq) return;
  std::string text = "oplog: the asynchronous session from seq " + std::to_string(row.first_seq) +
                     (row.closed ? " gave entries up; " : " did not close; ");
  text += std::to_string(plan.holes) + " sequence numbers without an entry";
  if (plan.replaced != 0) {
    text += " and " + std::to_string(plan.replaced) +
            " entries past the first of them (not in the tables) marked as lost";
  } else {
    text += " marked as lost";
  }
  if (closing_seq) {
    text += "; entries numbered above the stored ones may have been lost (marked at seq " +
            std::to_string(*closing_seq) + ")";
  }
  report_diagnostic(text);
}

}  // namespace

Result<void> settle_lost_oplog_entries(Storage& storage, const LostEntryBatching& batching) {
  auto session = ORV_TRY(storage.conn->open_session());
  const bool async_now = storage.drainers != nullptr;
  std::optional<AsyncSessionRow> row = load_async_session_row(session);
  if (!row && !async_now) return {};

  LostPlan plan;
  if (row) {
    std::optional<std::int64_t> cut_after;
    if (storage.data_nonlogged_effective) cut_after = recovered_stable_point(storage);
    // The counters stand above every stored number, and after a close above
    // every number handed out.
    auto planned = ORV_TRY(plan_lost_entries(session, row->first_seq, next_seq(storage) - 1,
                                             cut_after, fresh_stamp(storage)));
    plan = std::move(planned);
  }
  const bool closing_marker = row && !row->closed && !storage.data_nonlogged_effective;
  auto closing_seq =
      ORV_TRY(write_plan(storage, session, plan, closing_marker, async_now, batching));
  {
    std::scoped_lock guard(storage.runtime->oplog.mutex);
    OplogState& state = storage.runtime->oplog.state;
    // Replaced entries lie below next_seq already; a hole may lie above it.
    if (!plan.rows.empty()) state.next_seq = std::max(state.next_seq, plan.rows.back().seq + 1);
    if (closing_seq) state.next_seq = std::max(state.next_seq, *closing_seq + 1);
    state.entry_count += static_cast<std::int64_t>(plan.holes) + (closing_seq ? 1 : 0);
    state.drained_watermark = state.next_seq - 1;
  }
  if (row) report_marked(*row, plan, closing_seq);
  return {};
}

}  // namespace orvandel::storage
