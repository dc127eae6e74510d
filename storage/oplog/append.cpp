/*
 * Numbers oplog entries and stores them on the caller's session, or parks them on the write
 * attempt until its commit. The other append functions convert their input and end in
 * append_oplog_entry, except that append_oplog_entry_parts encodes straight into the pending list
 * when the attempt is asynchronous. The synchronous path reserves numbers, records the range on
 * the attempt, writes the rows and then counts them towards the next prune. append_oplog_one_off
 * supplies an attempt and a transaction for callers that have none, and emit_noop_heartbeat uses
 * it for its single entry.
 */
#include "storage/oplog/append.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "storage/common/admitted_commit.hpp"
#include "storage/common/api.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/storage.hpp"
#include "storage/oplog/async_handoff.hpp"
#include "storage/oplog/cluster_time.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/oplog/shards.hpp"
#include "storage/oplog/tables.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// Steps 5 to 8 of the append: the shard table, then every entry row and
// pre-image row of the reserved range.
Result<void> write_rows(Storage& storage, wt::WtSession& session,
                        std::vector<OplogEntryInput>& entries, const OplogPreImages& pre_images,
                        const SeqReservation& reservation) {
  // The table has to exist before a cursor can be opened on it. This one cursor serves the whole
  // range, even if later numbers would on their own belong to the next shard.
  auto uri = ORV_TRY(ensure_oplog_shard(*storage.runtime, session, reservation.first_seq));
  auto cursor = ORV_TRY(session.open_cursor(uri));
  std::optional<wt::WtCursor> preimage_cursor;
  std::int64_t wall = oplog_wall_clock_millis();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Entry, cluster time and pre-image share the index i: with first_seq 41, the third entry gets
    // number 43, times[2] and pre_images[2].
    std::int64_t seq = reservation.first_seq + static_cast<std::int64_t>(i);
    auto bytes = ORV_TRY(finish_oplog_entry(entries[i], reservation.times[i], wall));
    ORV_TRY(insert_oplog_row(cursor, seq, bytes));
    if (!pre_images[i]) continue;
    // Opened at the first pre-image, so a batch without one does not touch that table.
    if (!preimage_cursor) {
      auto opened = ORV_TRY(session.open_cursor(kPreimagesTable));
      preimage_cursor.emplace(std::move(opened));
    }
    ORV_TRY(insert_oplog_row(*preimage_cursor, seq, *pre_images[i]));
  }
  return {};
}

}  // namespace

Result<void> insert_oplog_row(wt::WtCursor& cursor, std::int64_t seq, std::string_view value) {
  ORV_TRY(cursor.reset());
  cursor.set_key_q(seq);
  cursor.set_value_u(value);
  ORV_TRY(cursor.insert());
  return {};
}

// Takes the entries by value because finishing or stashing them consumes them. On the synchronous
// path the caller's transaction decides whether the rows stay; the attempt has to learn of the
// reserved range either way.
Result<void> append_oplog_entry(OplogAttempt& attempt, wt::WtSession& session,
                                std::vector<OplogEntryInput> entries,
                                const OplogPreImages& pre_images) {
  // Tested before the lengths, so with the switch off or without entries a mismatched pre-image
  // list is not an error.
  if (!attempt.writes() || entries.empty()) return {};
  if (pre_images.size() != entries.size()) {
    return std::unexpected(StorageError::internal(
        "oplog append: " + std::to_string(entries.size()) + " entries but " +
        std::to_string(pre_images.size()) + " pre-images"));
  }
  if (attempt.async()) {
    // No number is taken here: send_pending_oplog_entries reserves them after the commit, so a
    // transaction that rolls back has used none up.
    stash_pending_oplog_entries(OplogAttemptAppends::pending(attempt), std::move(entries),
                                pre_images);
    return {};
  }

  Storage& storage = attempt.storage();
  auto n = static_cast<std::int64_t>(entries.size());
  SharedOplogState& shared = storage.runtime->oplog;
  // Tracked, unlike the range of the asynchronous hand-off, where the drainers' watermark keeps
  // readers back.
  SeqReservation reservation = reserve_oplog_seqs(shared, n, /*track=*/true);
  std::vector<PendingSeqRange>& ranges = OplogAttemptAppends::ranges(attempt);
  // Recorded before the first row is written, so the attempt knows of the range even if write_rows
  // fails. Three entries from 41 give {41, 3}, and a failure turns that into {41, 0}: the numbers
  // stay used but count no entry.
  ranges.push_back(PendingSeqRange{reservation.first_seq, n});

  if (auto written = write_rows(storage, session, entries, pre_images, reservation); !written) {
    // Nothing of this range is stored, whatever the attempt does next.
    ranges.back().entry_count = 0;
    return std::unexpected(std::move(written.error()));
  }

  // Locked only once the rows are written, so no row write runs under the mutex that all appends
  // share.
  std::scoped_lock guard(shared.mutex);
  OplogState& state = shared.state;
  state.appended_since_prune += n;
  // The surplus is dropped: 995 counted entries and an append of 10 give 1005, which marks a prune
  // and restarts the count at 0. The prune itself waits for run_due_prune, since this code may
  // still be inside the write's transaction.
  if (state.appended_since_prune >= kPruneEveryEntries) {
    state.appended_since_prune = 0;
    OplogAttemptAppends::mark_prune_due(attempt);
  }
  return {};
}

Result<void> append_oplog_entry_parts(OplogAttempt& attempt, wt::WtSession& session,
                                      const OplogEntryParts& parts) {
  if (!attempt.writes()) return {};
  if (attempt.async()) {
    // Encoded straight into the pending list's buffer for it.
    PendingOplogEntries& pending = OplogAttemptAppends::pending(attempt);
    // If encoding fails, the function returns before push_slot, so the partly written slot is not
    // added to the list.
    ORV_TRY(encode_oplog_entry(pending.slot(), parts.op, parts.ns, parts.ui, parts.o, parts.o2));
    pending.push_slot(std::nullopt);
    return {};
  }
  core::Bytes entry;
  ORV_TRY(encode_oplog_entry(entry, parts.op, parts.ns, parts.ui, parts.o, parts.o2));
  std::vector<OplogEntryInput> entries;
  entries.emplace_back(std::move(entry));
  // OplogPreImages(1) is a list with one absent pre-image, which satisfies the equal-length check.
  return append_oplog_entry(attempt, session, std::move(entries), OplogPreImages(1));
}

Result<void> append_oplog_doc(OplogAttempt& attempt, wt::WtSession& session,
                              std::vector<core::Document> entries,
                              const OplogPreImages& pre_images) {
  std::vector<OplogEntryInput> inputs;
  inputs.reserve(entries.size());
  for (core::Document& entry : entries) inputs.emplace_back(std::move(entry));
  return append_oplog_entry(attempt, session, std::move(inputs), pre_images);
}

Result<std::int64_t> append_oplog_one_off(Storage& storage, wt::WtSession& session,
                                          std::vector<core::Document> entries,
                                          const OplogPreImages& pre_images) {
  std::int64_t last = 0;
  {
    OplogAttempt attempt(storage);
    // A call's write, in a transaction of its own (admitted_commit.hpp).
    ORV_TRY(run_admitted_transaction(storage.runtime->disk_space, session, WriteClass::Call, [&] {
      return append_oplog_doc(attempt, session, std::move(entries), pre_images);
    }));
    // The caller (the heartbeat, a test) called its hook as it began.
    last = attempt.settle_committed(ignore_blocking());
    // Runs after the transaction has ended and the attempt has settled, so pruning is not part of
    // the write.
    attempt.run_due_prune(ignore_blocking());
  }
  return last;
}

Result<std::int64_t> emit_noop_heartbeat(Storage& storage, MayBlockHook& may_block) {
  // Called before the DDL mutex, the first thing here that can wait. The mutex is then held until
  // the entry is committed and any due prune has run.
  may_block.before_blocking();
  std::scoped_lock ddl(storage.ddl_mutex);
  auto session = ORV_TRY(open_session(storage, may_block));
  core::Document o;
  o.append("msg", "periodic noop");
  std::vector<core::Document> entries;
  entries.push_back(oplog_entry_doc("n", "", std::nullopt, std::move(o)));
  return append_oplog_one_off(storage, session, std::move(entries), OplogPreImages(1));
}

// The switch every write reads as it decides whether to append (api.hpp).
Result<void> set_enable_oplog(Storage& storage, bool on, MayBlockHook& may_block) {
  // This store waits for nothing, so the hook is not called, and the result is success in every
  // case.
  storage.write_oplog = on;
  return {};
}

}  // namespace orvandel::storage
