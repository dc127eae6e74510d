/*
 * Merges the oplog tables by holding one cursor per existing table and repeatedly taking the
 * smallest key among them. The range read and the timestamp search both run on that walk and
 * differ only in the callback that collects or stops. The walk ignores visibility, so handle reads
 * take the visible sequence first and open their session afterwards; whatever was settled at that
 * moment is then within the walk's reach. The pre-image lookup and the floor query bypass the
 * merge and use cursors directly.
 */
#include "storage/oplog/reading.hpp"

#include <chrono>
#include <mutex>

#include "base/invariant.hpp"
#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/common/key_range.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/table_access.hpp"
#include "storage/oplog/tables.hpp"
#include "storage/oplog/visibility.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// One table of the merge: its cursor and the key it stands on, if any.
struct MergeSource {
  wt::WtCursor cursor;
  // None once the table has no further key; the source then stays in the list but is no longer
  // chosen.
  std::optional<std::int64_t> head;
};

// The index of the source with the smallest head (the earliest on ties).
std::optional<std::size_t> smallest_head(const std::vector<MergeSource>& sources) {
  std::optional<std::size_t> best;
  // The strict comparison keeps the earlier index on ties: heads 7, none, 5, 5 give index 2.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (!sources[i].head) continue;
    if (!best || *sources[i].head < *sources[*best].head) best = i;
  }
  return best;
}

// The entry's top-level `ts` when it is a timestamp.
std::optional<core::Timestamp> entry_ts(std::string_view bytes) {
  auto doc = core::decode_document(bytes);
  // Bytes that do not decode count as having no timestamp, so the search passes over such an entry
  // instead of failing.
  if (!doc) return std::nullopt;
  const core::Value* ts = doc->get("ts");
  const auto* stamp = ts ? ts->get_if<core::Timestamp>() : nullptr;
  if (stamp == nullptr) return std::nullopt;
  return *stamp;
}

bool at_or_after(const core::Timestamp& ts, std::uint32_t secs, std::uint32_t inc) {
  // For secs 100 and inc 2, (100, 2) and (101, 0) qualify while (100, 1) does not.
  return ts.time > secs || (ts.time == secs && ts.increment >= inc);
}

}  // namespace

Result<void> walk_oplog_entries(wt::WtSession& session, std::int64_t start_seq,
                                absl::FunctionRef<bool(std::int64_t, std::string_view)> visit) {
  std::vector<MergeSource> sources;
  for (const std::string& uri : all_oplog_table_names()) {
    auto cursor = ORV_TRY(open_cursor_if_exists(session, uri));
    if (!cursor) continue;
    cursor->set_key_q(start_seq);
    auto head = ORV_TRY(int64_key_after(*cursor, seek_at_or_after(*cursor)));
    sources.push_back(MergeSource{std::move(*cursor), head});
  }

  // Comparing with the last number alone is enough, as keys come out ascending and equal ones
  // follow each other: heads 16, 17 and 16 visit 16 once, then 17.
  std::optional<std::int64_t> last_visited;
  for (;;) {
    std::optional<std::size_t> chosen = smallest_head(sources);
    if (!chosen) return {};
    MergeSource& source = sources[*chosen];
    check_invariant(source.head.has_value(), "selected shard has a cursor");
    const std::int64_t seq = *source.head;
    // A number stored in two tables (a legacy row beside a shard row) is
    // visited once, from the earlier table, so no reader applies it twice.
    if (seq != last_visited) {
      auto value = ORV_TRY(source.cursor.get_value_u_view());
      if (!value.empty()) {
        // Set only for a non-empty value, so an empty row does not hide a row with the same number
        // in a later table.
        last_visited = seq;
        if (!visit(seq, value)) return {};
      }
    }
    // Only the chosen cursor moves, and only after the visit, because the bytes handed out belong
    // to its current position.
    source.head = ORV_TRY(next_int64_key(source.cursor));
  }
}

Result<OplogRead> read_oplog_entries(wt::WtSession& session, std::int64_t start_seq,
                                     std::uint64_t limit) {
  OplogRead result;
  // The callback tests the size after appending, so without this a limit of 0 would still return
  // one entry.
  if (limit == 0) return result;
  ORV_TRY(walk_oplog_entries(session, start_seq, [&](std::int64_t seq, std::string_view bytes) {
    // Copied, as the view ends with the callback.
    result.emplace_back(seq, core::Bytes(bytes));
    return result.size() < limit;
  }));
  return result;
}

Result<OplogRead> read_oplog(Storage& storage, std::int64_t start_seq, std::uint64_t limit,
                             MayBlockHook& may_block) {
  std::int64_t visible = visible_oplog_seq(storage);
  // Nothing visible in the range: answered without a session or the blocking hook.
  if (visible < start_seq) return OplogRead();
  may_block.before_blocking();
  auto session = ORV_TRY(open_session(storage, may_block));
  auto entries = ORV_TRY(read_oplog_entries(session, start_seq, limit));
  // The limit was applied before this cut, so fewer entries may come back: with visible 12 and
  // limit 5, stored 10, 11, 12, 14, 15 yield three.
  std::erase_if(entries, [&](const auto& entry) { return entry.first > visible; });
  return entries;
}

Result<std::optional<core::Bytes>> read_preimage(Storage& storage, std::int64_t seq,
                                                 MayBlockHook& may_block) {
  auto session = ORV_TRY(open_session(storage, may_block));
  auto cursor = ORV_TRY(session.open_cursor(kPreimagesTable));
  cursor.set_key_q(seq);
  if (auto found = cursor.search(); !found) {
    if (found.error().code == wt::kNotFound) return std::optional<core::Bytes>();
    return std::unexpected(StorageError::from_wt(found.error()));
  }
  auto value = ORV_TRY(cursor.get_value_u());
  // An empty stored value reads the same as a missing row.
  if (value.empty()) return std::optional<core::Bytes>();
  return std::optional<core::Bytes>(std::move(value));
}

Result<std::int64_t> oplog_floor_seq(Storage& storage, MayBlockHook& may_block) {
  auto session = ORV_TRY(open_session(storage, may_block));
  std::optional<std::int64_t> floor;
  auto take_first = [&](wt::WtCursor& cursor) -> Result<void> {
    // On a freshly opened cursor the first step lands on the table's smallest key. Values are not
    // looked at, so a row with an empty value counts here.
    auto first = ORV_TRY(next_int64_key(cursor));
    if (first && (!floor || *first < *floor)) floor = *first;
    return {};
  };
  for (const std::string& uri : oplog_shard_table_names(0, kMaxOplogShards, std::nullopt)) {
    auto cursor = ORV_TRY(open_cursor_if_exists(session, uri));
    if (!cursor) continue;
    ORV_TRY(take_first(*cursor));
  }
  // The legacy table always exists (open creates it): its absence is an error.
  auto legacy = ORV_TRY(session.open_cursor(kOplogLegacyTable));
  ORV_TRY(take_first(legacy));
  // An oplog without rows reports 0.
  return floor.value_or(0);
}

Result<std::int64_t> find_seq_for_ts(Storage& storage, std::uint32_t secs, std::uint32_t inc,
                                     MayBlockHook& may_block) {
  may_block.before_blocking();
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(500);
  while (true) {
    std::int64_t visible = visible_oplog_seq(storage);
    std::optional<std::int64_t> candidate;
    {
      auto session = ORV_TRY(open_session(storage, may_block));
      // Each round searches again from the start, since an entry with a lower number may have
      // appeared during the wait.
      ORV_TRY(walk_oplog_entries(session, 0, [&](std::int64_t seq, std::string_view bytes) {
        std::optional<core::Timestamp> ts = entry_ts(bytes);
        if (ts && at_or_after(*ts, secs, inc)) candidate = seq;
        return !candidate;
      }));
    }
    if (!candidate) {
      std::scoped_lock guard(storage.runtime->oplog.mutex);
      candidate = storage.runtime->oplog.state.next_seq;
    }
    // Every number below the candidate must be settled, or an earlier match could still turn up:
    // candidate 8 with visible 5 waits for 6 and 7. At the deadline the candidate is returned
    // regardless.
    if (visible >= *candidate - 1) return *candidate;
    if (Clock::now() >= deadline) return *candidate;
    (void)wait_for_oplog(storage, visible, 50);
  }
}

}  // namespace orvandel::storage
