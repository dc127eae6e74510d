#include "storage/oplog/pruning.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "core/query/raw_reader.hpp"
#include "core/query/raw_value.hpp"
#include "storage/common/api.hpp"
#include "storage/common/key_range.hpp"
#include "storage/common/admitted_commit.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/table_access.hpp"
#include "storage/oplog/async_session.hpp"
#include "storage/oplog/reading.hpp"
#include "storage/oplog/tables.hpp"
#include "storage/oplog/visibility.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// The seconds of the entry's first top-level `ts` when that is a timestamp;
// none without one, for another type, or when the bytes before it are not
// well-formed. Only the top level is stepped through, nothing is decoded
// but `ts` itself.
std::optional<std::uint32_t> entry_ts_secs(std::string_view bytes) {
  auto reader = core::RawElementReader::open(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
  if (!reader) return std::nullopt;
  std::string_view name;
  core::RawValue value;
  while (reader->next(name, value) == core::RawElementReader::Step::Element) {
    if (name != "ts") continue;
    if (value.type != core::BsonType::Timestamp) return std::nullopt;
    auto decoded = core::decode_raw_value(value);
    const auto* stamp = decoded ? decoded->get_if<core::Timestamp>() : nullptr;
    if (stamp == nullptr) return std::nullopt;
    return stamp->time;
  }
  return std::nullopt;
}

// True when the entry is older than the cutoff by its `ts` seconds.
bool older_than(std::string_view bytes, std::int64_t cutoff) {
  auto secs = entry_ts_secs(bytes);
  return secs && static_cast<std::int64_t>(*secs) < cutoff;
}

// One table of the walk: its cursor and the key it stands on, if any.
struct WalkSource {
  std::size_t table = 0;  // index into the table list
  wt::WtCursor cursor;
  std::optional<std::int64_t> head;
};

// The source with the smallest head; the earlier table on equal heads.
WalkSource* smallest_head(std::vector<WalkSource>& sources) {
  WalkSource* best = nullptr;
  for (WalkSource& source : sources) {
    if (!source.head) continue;
    if (best == nullptr || *source.head < *best->head) best = &source;
  }
  return best;
}

struct Selected {
  std::int64_t seq = 0;
  std::size_t table = 0;
};

struct WalkLimits {
  std::int64_t start = 0;  // the resume point: nothing is stored below it
  std::int64_t excess = 0;
  std::int64_t cutoff = 0;
  std::int64_t bound = 0;  // nothing at or above it is touched
  std::int64_t limit = 0;  // the most entries one walk selects
};

// The merged walk over every oplog table in ascending sequence order,
// selecting by the count rule, then by the time rule.
Result<std::vector<Selected>> select_entries(wt::WtSession& session,
                                             const std::vector<std::string>& tables,
                                             const WalkLimits& limits) {
  std::vector<WalkSource> sources;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    auto cursor = ORV_TRY(open_cursor_if_exists(session, tables[i]));
    if (!cursor) continue;
    // Searched for, not stepped to: the rows removed below the start stay in
    // memory as tombstones until reconciled, and stepping from the first key
    // would pass over every one of them again.
    cursor->set_key_q(limits.start);
    auto head = ORV_TRY(int64_key_after(*cursor, seek_at_or_after(*cursor)));
    sources.push_back(WalkSource{i, std::move(*cursor), head});
  }

  std::vector<Selected> selected;
  while (static_cast<std::int64_t>(selected.size()) < limits.limit) {
    WalkSource* source = smallest_head(sources);
    if (source == nullptr || *source->head >= limits.bound) break;
    if (static_cast<std::int64_t>(selected.size()) >= limits.excess) {
      auto value = ORV_TRY(source->cursor.get_value_u());
      if (!older_than(value, limits.cutoff)) break;
    }
    selected.push_back(Selected{*source->head, source->table});
    source->head = ORV_TRY(next_int64_key(source->cursor));
  }
  return selected;
}

// Removes the row under `seq`; a row already gone is passed over.
Result<void> remove_row(wt::WtCursor& cursor, std::int64_t seq) {
  ORV_TRY(cursor.reset());
  cursor.set_key_q(seq);
  auto removed = cursor.remove();
  if (!removed && removed.error().code != wt::kNotFound) {
    return std::unexpected(StorageError::from_wt(removed.error()));
  }
  return {};
}

// The selected numbers that have a pre-image row, ascending: one walk over
// the pre-image rows within the selection's range, as most entries have none
// and a removal attempt per entry would search for each.
Result<std::vector<std::int64_t>> with_pre_images(wt::WtCursor& preimages,
                                                  const std::vector<Selected>& selected) {
  std::vector<std::int64_t> found;
  if (selected.empty()) return found;
  std::vector<std::int64_t> seqs;
  seqs.reserve(selected.size());
  for (const Selected& entry : selected) seqs.push_back(entry.seq);
  std::sort(seqs.begin(), seqs.end());
  preimages.set_key_q(seqs.front());
  ORV_TRY(walk_at_or_after(preimages, [&](wt::WtCursor& row) -> Result<bool> {
    auto key = ORV_TRY(row.get_key_q());
    if (key > seqs.back()) return false;
    if (std::binary_search(seqs.begin(), seqs.end(), key)) found.push_back(key);
    return true;
  }));
  return found;
}

// Each selected entry's row, then its pre-image row if it has one, oldest
// first, in transactions of at most kPruneEntriesPerBatch entries. After each
// commit entry_count goes down by the batch's entries, so that a failure
// leaves it true to what is stored; a failed batch is rolled back whole. A
// batch refused for room says how many entries the batches before removed.
Result<void> remove_entries(wt::WtSession& session, const std::vector<std::string>& tables,
                            const std::vector<Selected>& selected, SharedRuntime& runtime) {
  SharedOplogState& shared = runtime.oplog;
  auto preimages = ORV_TRY(session.open_cursor(kPreimagesTable));
  auto pre_image_seqs = ORV_TRY(with_pre_images(preimages, selected));
  std::vector<std::optional<wt::WtCursor>> cursors(tables.size());
  auto remove_one = [&](const Selected& entry) -> Result<void> {
    std::optional<wt::WtCursor>& cursor = cursors[entry.table];
    if (!cursor) {
      auto opened = ORV_TRY(session.open_cursor(tables[entry.table]));
      cursor.emplace(std::move(opened));
    }
    ORV_TRY(remove_row(*cursor, entry.seq));
    if (!std::binary_search(pre_image_seqs.begin(), pre_image_seqs.end(), entry.seq)) return {};
    return remove_row(preimages, entry.seq);
  };
  const auto per_batch = static_cast<std::size_t>(kPruneEntriesPerBatch);
  const wt::BulkRun bulk = session.bulk_run();
  for (std::size_t first = 0; first < selected.size(); first += per_batch) {
    std::size_t end = std::min(selected.size(), first + per_batch);
    auto removed = run_admitted_transaction(runtime.disk_space, session, WriteClass::Call,
                                            [&]() -> Result<void> {
                                              for (std::size_t i = first; i < end; ++i) {
                                                ORV_TRY(remove_one(selected[i]));
                                              }
                                              return {};
                                            });
    if (!removed && removed.error().is(StorageErrorKind::DiskFull) && first > 0) {
      return std::unexpected(StorageError::disk_full(
          removed.error().display() + "; the prune had removed the " + std::to_string(first) +
          " oldest entries, which stay removed"));
    }
    ORV_TRY(std::move(removed));
    std::scoped_lock guard(shared.mutex);
    shared.state.entry_count -= static_cast<std::int64_t>(end - first);
  }
  return {};
}

// The session row moves above the entries about to go, before they go, so
// that open does not take them for lost.
Result<void> raise_async_session_row(wt::WtSession& session, std::int64_t first_kept) {
  std::optional<AsyncSessionRow> row = load_async_session_row(session);
  if (row && row->first_seq >= first_kept) return {};
  return write_async_session_row(session, {first_kept, false});
}

}  // namespace

Result<std::int64_t> prune_oplog_core(SharedRuntime& runtime,
                                      std::optional<std::int64_t> now) {
  OplogPruner& pruner = runtime.pruner;
  SharedOplogState& shared = runtime.oplog;
  const bool async_session = runtime.modes.async_oplog;
  std::scoped_lock prune_guard(pruner.prune_mutex);
  // A handle that the disk guard stopped has no prune to do: its batches would be
  // refused.
  if (auto refused = runtime.disk_space.error()) return std::unexpected(std::move(*refused));
  auto session = ORV_TRY(runtime.conn->open_session());

  WalkLimits limits;
  std::int64_t now_secs = now ? *now : now_unix_secs();
  // Wrapping, as an extreme retention or clock must not trap.
  limits.cutoff =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(now_secs) -
                                static_cast<std::uint64_t>(pruner.retention_seconds.load()));
  limits.start = pruner.prune_resume_seq;
  std::int64_t entry_count = 0;
  // Every number at or below it is settled: its entry, if it has one, is
  // committed and readable, and no entry can still be written under it.
  // That is the visible sequence readers cut at (visibility.hpp): with the
  // asynchronous oplog the drained watermark, as drainers write out of
  // order below it; otherwise the number before the smallest range still in
  // flight, whose uncommitted write may lie below committed ones. Read
  // before the walk, so the walk sees every entry at or below it.
  std::int64_t settled = 0;
  {
    std::scoped_lock guard(shared.mutex);
    entry_count = shared.state.entry_count;
    settled = visible_seq_locked(shared.state, async_session);
  }
  limits.excess = static_cast<std::int64_t>(static_cast<std::uint64_t>(entry_count) -
                                            pruner.max_entries.load());

  if (limits.excess <= 0) {
    // The common call: nothing beyond the cap and the oldest entry young.
    auto oldest = ORV_TRY(read_oplog_entries(session, limits.start, 1));
    if (oldest.empty()) return 0;
    auto secs = entry_ts_secs(oldest.front().second);
    if (secs && static_cast<std::int64_t>(*secs) >= limits.cutoff) return 0;
  }

  limits.bound = std::numeric_limits<std::int64_t>::max();
  if (runtime.modes.stable_checkpoints) {
    std::int64_t stable = runtime.stable_seq.load();
    limits.bound = (stable > 0 ? stable : 0) + 1;
  }
  if (async_session) {
    // Never past a number still to be written: a crash could lose it, and
    // open marks lost numbers from the session row on.
    std::scoped_lock guard(shared.mutex);
    limits.bound = std::min(limits.bound, shared.state.drained_watermark + 1);
  }
  limits.limit = limits.excess > kPruneSelectionFloor ? limits.excess : kPruneSelectionFloor;

  std::vector<std::string> tables = all_oplog_table_names();
  auto selected = ORV_TRY(select_entries(session, tables, limits));
  auto count = static_cast<std::int64_t>(selected.size());

  if (limits.excess > 0 && runtime.modes.stable_checkpoints && count < limits.excess) {
    // The stable bound held the count rule back: a fresh stable checkpoint
    // lets a later prune go further.
    runtime.checkpoint_kick.store(true);
  }
  if (count == 0) return 0;

  if (async_session) {
    ORV_TRY(run_admitted_transaction(runtime.disk_space, session, WriteClass::Call, [&] {
      return raise_async_session_row(session, selected.back().seq + 1);
    }));
  }
  ORV_TRY(remove_entries(session, tables, selected, runtime));
  // The walk took every entry from its start up to the last one selected, so
  // the next can start after it, though never past a number that is not
  // settled: an entry may still appear there (and a failed prune leaves the
  // point where it was, which stays true as removals only take entries away).
  pruner.prune_resume_seq = std::min(selected.back().seq, settled) + 1;
  return count;
}

Result<std::int64_t> prune_oplog(Storage& storage, std::optional<std::int64_t> now,
                                 MayBlockHook& may_block) {
  may_block.before_blocking();
  if (storage.drainers != nullptr) wait_oplog_drained(storage);
  return prune_oplog_core(*storage.runtime, now);
}

// The limits the next prune reads (api.hpp).
Result<void> set_oplog_retention_seconds(Storage& storage, std::int64_t secs,
                                         MayBlockHook& /*may_block*/) {
  storage.runtime->pruner.retention_seconds.store(secs, std::memory_order_relaxed);
  return {};
}

Result<void> set_oplog_max_entries(Storage& storage, std::uint64_t n, MayBlockHook& /*may_block*/) {
  storage.runtime->pruner.max_entries.store(n, std::memory_order_relaxed);
  return {};
}

}  // namespace orvandel::storage
