/*
 * Rebuilds the oplog counters when a store opens and converts them to the document kept in the
 * meta table. Loading merges that row with what walks over the oplog tables find, taking the
 * larger value for each counter or time. The open adjustment must follow the load, since it
 * derives the drained watermark from the loaded next_seq. Reads and writes of meta rows share one
 * pair of helpers, keyed by row name.
 */
#include "storage/oplog/state.hpp"

#include <algorithm>

#include "storage/common/doc_rows.hpp"
#include "storage/common/table_access.hpp"
#include "storage/common/tables.hpp"
#include "storage/oplog/tables.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// Compares secs first and ord second, as declared, so std::max picks the later time: {5, 9} is
// below {6, 0}. Swapping the members would change that order.
struct ClusterTimePair {
  std::int64_t secs = 0;
  std::int64_t ord = 0;
  auto operator<=>(const ClusterTimePair&) const = default;
};

// The `ts` of the entry stored under `seq`, looked up in reader order (the
// shards, then the legacy table): the first table holding the key decides,
// whatever its value holds. None when no table holds it or its value has no
// top-level timestamp `ts`.
Result<std::optional<ClusterTimePair>> entry_cluster_time(wt::WtSession& session,
                                                          std::int64_t seq) {
  for (const std::string& uri : all_oplog_table_names()) {
    auto cursor = session.open_cursor(uri);
    if (!cursor) continue;
    cursor->set_key_q(seq);
    if (!cursor->search()) continue;
    auto value = ORV_TRY(cursor->get_value_u());
    auto doc = decode_stored_doc(value);
    if (!doc) return std::optional<ClusterTimePair>();
    const core::Value* ts = doc->get("ts");
    const auto* stamp = ts ? ts->get_if<core::Timestamp>() : nullptr;
    if (stamp == nullptr) return std::optional<ClusterTimePair>();
    return std::optional<ClusterTimePair>(ClusterTimePair{stamp->time, stamp->increment});
  }
  return std::optional<ClusterTimePair>();
}

}  // namespace

Result<std::int64_t> max_oplog_seq(wt::WtSession& session) {
  // Starting at 0 lets an empty store yield next_seq 1 in load_oplog_meta.
  std::int64_t highest = 0;
  for (const std::string& uri : all_oplog_table_names()) {
    auto cursor = ORV_TRY(open_cursor_if_exists(session, uri));
    if (!cursor) continue;
    // On a freshly opened WiredTiger cursor, prev lands on the last row, so the highest key is
    // found without walking the table.
    auto last = ORV_TRY(cursor->prev());
    if (!last) continue;
    auto key = ORV_TRY(cursor->get_key_q());
    highest = std::max(highest, key);
  }
  return highest;
}

Result<std::int64_t> count_oplog_rows(wt::WtSession& session) {
  std::int64_t rows = 0;
  for (const std::string& uri : all_oplog_table_names()) {
    auto cursor = ORV_TRY(open_cursor_if_exists(session, uri));
    if (!cursor) continue;
    // Rows are counted one by one because the sequence can have gaps, which makes the highest key
    // no measure of how many entries are stored.
    ORV_TRY(for_each_row(*cursor, [&](wt::WtCursor&) -> Result<bool> {
      ++rows;
      return true;
    }));
  }
  return rows;
}

Result<OplogState> load_oplog_meta(wt::WtSession& session) {
  auto row = ORV_TRY(read_oplog_meta_row(session, kOplogMetaStateKey));
  auto max_seq = ORV_TRY(max_oplog_seq(session));
  auto highest_rid = ORV_TRY(highest_record_id(session));

  // The newest stored entry's time: the fallback's cluster time, and a floor
  // for the row's, which may be older than the data after an unclean end.
  std::optional<ClusterTimePair> newest;
  // 0 means that no entry was found, so there is no time to look up.
  if (max_seq != 0) {
    newest = ORV_TRY(entry_cluster_time(session, max_seq));
  }

  OplogState state;
  ClusterTimePair last{0, 0};
  if (row) {
    const core::Document& doc = *row;
    // The larger side wins: a row saying 50 with a highest stored key of 80 gives 81, while a
    // highest key of 40 leaves 50. Taking the row alone could hand out a stored number again.
    state.next_seq = std::max(meta_integer_field(doc, "next_seq").value_or(1), max_seq + 1);
    last = {meta_integer_field(doc, "last_ts_secs").value_or(0),
            meta_integer_field(doc, "last_ts_ord").value_or(0)};
    state.next_nat_seq =
        std::max(meta_integer_field(doc, "next_nat_seq").value_or(1), highest_rid + 1);
  } else {
    state.next_seq = max_seq + 1;
    state.next_nat_seq = highest_rid + 1;
  }
  // The times are compared as whole pairs: {10, 7} and {11, 2} give {11, 2}. Separate maxima would
  // invent {11, 7}.
  if (newest) last = std::max(last, *newest);
  state.last_ts_secs = last.secs;
  state.last_ts_ord = last.ord;

  // The count is not in the row, so each load takes it from the tables.
  state.entry_count = ORV_TRY(count_oplog_rows(session));
  return state;
}

void adjust_oplog_state_at_open(OplogState& state, std::int64_t now_secs) {
  // Zero seconds stands for no recorded time and stays zero. Otherwise a last time of 100 becomes
  // 101 when the clock says 90, and 201 when it says 200.
  if (state.last_ts_secs > 0) {
    state.last_ts_secs = std::max(state.last_ts_secs, now_secs) + 1;
    state.last_ts_ord = 0;
  }
  // With next_seq 81 the watermark becomes 80, so asynchronous readers see the stored entries
  // without waiting for a drainer.
  state.drained_watermark = state.next_seq - 1;
}

// Leaves out entry_count and drained_watermark, which the next open works out again.
core::Document oplog_meta_state_doc(const OplogState& state) {
  core::Document doc;
  doc.append("next_seq", state.next_seq);
  doc.append("last_ts_secs", state.last_ts_secs);
  doc.append("last_ts_ord", state.last_ts_ord);
  doc.append("next_nat_seq", state.next_nat_seq);
  return doc;
}

Result<std::optional<core::Document>> read_oplog_meta_row(wt::WtSession& session,
                                                         std::string_view key) {
  auto cursor = ORV_TRY(session.open_cursor(kOplogMetaTable));
  ORV_TRY(cursor.set_key_s(key));
  // An unsuccessful search reads as no row, whereas failing to open the table or read the value is
  // returned as an error.
  if (!cursor.search()) return std::optional<core::Document>();
  auto value = ORV_TRY(cursor.get_value_u());
  if (value.empty()) return std::optional<core::Document>();
  auto doc = decode_stored_doc(value);
  if (!doc) return std::optional<core::Document>();
  return std::optional<core::Document>(std::move(*doc));
}

std::optional<std::int64_t> meta_integer_field(const core::Document& doc, std::string_view name) {
  const core::Value* value = doc.get(name);
  if (value == nullptr) return std::nullopt;
  // The types are matched exactly, so a double such as 5.0 gives none and the caller's default
  // applies.
  if (const auto* i64 = value->get_if<std::int64_t>()) return *i64;
  if (const auto* i32 = value->get_if<std::int32_t>()) return *i32;
  return std::nullopt;
}

bool meta_flag_field(const core::Document& doc, std::string_view name) {
  const core::Value* value = doc.get(name);
  const bool* flag = value != nullptr ? value->get_if<bool>() : nullptr;
  return flag != nullptr && *flag;
}

Result<void> put_oplog_meta_row(wt::WtSession& session, std::string_view key,
                                const core::Document& doc) {
  // Encoding comes first, so a document that cannot be encoded fails before the table is touched.
  auto bytes = ORV_TRY(encode_doc_id_first(doc));
  auto cursor = ORV_TRY(session.open_cursor(kOplogMetaTable));
  ORV_TRY(cursor.set_key_s(key));
  cursor.set_value_u(bytes);
  ORV_TRY(cursor.insert());
  return {};
}

Result<void> write_oplog_meta_state(wt::WtSession& session, const OplogState& state) {
  return put_oplog_meta_row(session, kOplogMetaStateKey, oplog_meta_state_doc(state));
}

}  // namespace orvandel::storage
