#include "storage/oplog/append.hpp"

#include <chrono>
#include <mutex>
#include <string>

#include "storage/documents.hpp"
#include "storage/oplog/cluster_time.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/oplog/pruning.hpp"
#include "storage/oplog/shards.hpp"
#include "storage/oplog/tables.hpp"
#include "storage/oplog/visibility.hpp"
#include "storage/sessions.hpp"
#include "storage/storage.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// Milliseconds since the Unix epoch, 0 before it.
std::int64_t wall_clock_millis() {
  using namespace std::chrono;
  auto millis = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return millis < 0 ? 0 : static_cast<std::int64_t>(millis);
}

// The entry's stored bytes, ending with `ts` and then `wall`.
Result<core::Bytes> finish_entry(OplogEntryInput& entry, ClusterTime time, std::int64_t wall) {
  core::Timestamp ts{time.secs, time.inc};
  if (auto* doc = std::get_if<core::Document>(&entry)) {
    doc->insert("ts", ts);
    doc->insert("wall", core::DateTime{wall});
    return encode_doc_id_first(*doc);
  }
  core::Document stamps;
  stamps.append("ts", ts);
  stamps.append("wall", core::DateTime{wall});
  return append_encoded_fields(std::get<core::Bytes>(entry), stamps);
}

Result<void> insert_row(wt::WtCursor& cursor, std::int64_t seq, std::string_view value) {
  if (auto reset = cursor.reset(); !reset) {
    return std::unexpected(StorageError::from_wt(reset.error()));
  }
  cursor.set_key_q(seq);
  cursor.set_value_u(value);
  return from_wt_result(cursor.insert());
}

// Steps 5 to 8 of the append: the shard table, then every entry row and
// pre-image row of the reserved range.
Result<void> write_rows(Storage& storage, wt::WtSession& session,
                        std::vector<OplogEntryInput>& entries, const OplogPreImages& pre_images,
                        const SeqReservation& reservation) {
  auto uri = ensure_oplog_shard(*storage.oplog_shard_mask, session, reservation.first_seq,
                                storage.oplog_nonlogged);
  if (!uri) return std::unexpected(std::move(uri.error()));
  auto cursor = session.open_cursor(*uri);
  if (!cursor) return std::unexpected(StorageError::from_wt(cursor.error()));
  std::optional<wt::WtCursor> preimage_cursor;
  std::int64_t wall = wall_clock_millis();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::int64_t seq = reservation.first_seq + static_cast<std::int64_t>(i);
    auto bytes = finish_entry(entries[i], reservation.times[i], wall);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto done = insert_row(*cursor, seq, *bytes); !done) return done;
    if (!pre_images[i]) continue;
    if (!preimage_cursor) {
      auto opened = session.open_cursor(kPreimagesTable);
      if (!opened) return std::unexpected(StorageError::from_wt(opened.error()));
      preimage_cursor.emplace(std::move(*opened));
    }
    if (auto done = insert_row(*preimage_cursor, seq, *pre_images[i]); !done) return done;
  }
  return {};
}

}  // namespace

Result<std::int64_t> append_oplog_entry(Storage& storage, wt::WtSession& session,
                                        std::vector<OplogEntryInput> entries,
                                        const OplogPreImages& pre_images) {
  if (!storage.write_oplog.load() || entries.empty()) return 0;
  if (pre_images.size() != entries.size()) {
    return std::unexpected(StorageError::internal(
        "oplog append: " + std::to_string(entries.size()) + " entries but " +
        std::to_string(pre_images.size()) + " pre-images"));
  }
  if (storage.drainers != nullptr) {
    return std::unexpected(StorageError::internal("the asynchronous oplog is not available"));
  }

  auto n = static_cast<std::int64_t>(entries.size());
  SharedOplogState& shared = *storage.oplog_state;
  SeqReservation reservation = reserve_oplog_seqs(shared, n, /*track=*/true);
  OplogThreadState& thread = thread_oplog_state();
  bool deferred = thread.defer_seq_release;
  if (deferred) thread.pending_ranges.push_back(PendingSeqRange{reservation.first_seq, n});

  auto written = write_rows(storage, session, entries, pre_images, reservation);
  if (!written) {
    if (deferred) {
      // Nothing of this range is stored, whatever the attempt does next.
      thread.pending_ranges.back().entry_count = 0;
    } else {
      std::scoped_lock guard(shared.mutex);
      shared.state.in_flight.erase(reservation.first_seq);
      shared.changed.notify_all();
    }
    return std::unexpected(std::move(written.error()));
  }

  bool prune_due = false;
  {
    std::scoped_lock guard(shared.mutex);
    OplogState& state = shared.state;
    if (!deferred) {
      state.in_flight.erase(reservation.first_seq);
      state.entry_count += n;
      shared.changed.notify_all();
    }
    state.appended_since_prune += n;
    if (state.appended_since_prune >= kPruneEveryEntries) {
      state.appended_since_prune = 0;
      prune_due = true;
    }
  }
  if (prune_due) {
    // On a session of its own, outside the caller's transaction; the append
    // has succeeded whatever the prune answers.
    (void)prune_oplog_core(*storage.oplog_settings, std::nullopt);
  }
  return reservation.first_seq + n - 1;
}

Result<std::int64_t> append_oplog_doc(Storage& storage, wt::WtSession& session,
                                      std::vector<core::Document> entries,
                                      const OplogPreImages& pre_images) {
  std::vector<OplogEntryInput> inputs;
  inputs.reserve(entries.size());
  for (core::Document& entry : entries) inputs.emplace_back(std::move(entry));
  return append_oplog_entry(storage, session, std::move(inputs), pre_images);
}

Result<std::int64_t> emit_noop_heartbeat(Storage& storage) {
  std::scoped_lock ddl(storage.ddl_mutex);
  auto session = open_session(storage);
  if (!session) return std::unexpected(std::move(session.error()));
  core::Document o;
  o.append("msg", "periodic noop");
  std::vector<core::Document> entries;
  entries.push_back(oplog_entry_doc("n", "", std::nullopt, std::move(o)));
  return append_oplog_doc(storage, *session, std::move(entries), OplogPreImages(1));
}

}  // namespace orvandel::storage
