#include "storage/oplog/async_handoff.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "storage/diagnostics.hpp"
#include "storage/oplog/cluster_time.hpp"
#include "storage/oplog/drainers.hpp"
#include "storage/oplog/shards.hpp"
#include "storage/oplog/tables.hpp"
#include "storage/oplog/visibility.hpp"
#include "storage/storage.hpp"

namespace orvandel::storage {
namespace {

bool all_encoded(const std::vector<PendingOplogEntry>& pending) {
  for (const PendingOplogEntry& entry : pending) {
    if (!std::holds_alternative<core::Bytes>(entry.entry)) return false;
  }
  return true;
}

// Encoded entries go as they are, with their stamps; the drainer appends
// them. Documents are finished here (they may hold `ts` or `wall` already).
AsyncOplogItem build_item(std::vector<PendingOplogEntry>& pending, SeqReservation& reservation) {
  AsyncOplogItem item;
  item.first_seq = reservation.first_seq;
  item.uri = oplog_shard_table_name(oplog_shard_for_seq(reservation.first_seq));
  item.wall = oplog_wall_clock_millis();
  const bool stamp_later = all_encoded(pending);
  item.entries.reserve(pending.size());
  item.pre_images.reserve(pending.size());
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (stamp_later) {
      item.entries.push_back(std::get<core::Bytes>(std::move(pending[i].entry)));
    } else {
      auto bytes = finish_oplog_entry(pending[i].entry, reservation.times[i], item.wall);
      if (!bytes) bytes = unencodable_oplog_entry(bytes.error());
      item.entries.push_back(std::move(*bytes));
    }
    item.pre_images.push_back(std::move(pending[i].pre_image));
  }
  item.byte_size = async_item_byte_size(item.entries, item.pre_images);
  if (stamp_later) {
    item.byte_size += kOplogStampBytes * item.entries.size();
    item.stamps = std::move(reservation.times);
  }
  return item;
}

}  // namespace

void stash_pending_oplog_entries(std::vector<OplogEntryInput> entries,
                                 const OplogPreImages& pre_images) {
  std::vector<PendingOplogEntry>& pending = thread_oplog_state().pending_entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::optional<core::Bytes> pre_image;
    if (i < pre_images.size()) pre_image = pre_images[i];
    pending.push_back(PendingOplogEntry{std::move(entries[i]), std::move(pre_image)});
  }
}

void clear_pending_oplog_entries() { thread_oplog_state().pending_entries.clear(); }

void send_pending_oplog_entries(Storage& storage) {
  if (storage.drainers == nullptr) return;
  (void)send_async_oplog_batch(storage, std::exchange(thread_oplog_state().pending_entries, {}));
}

std::int64_t send_async_oplog_batch(Storage& storage, std::vector<PendingOplogEntry> pending) {
  OplogDrainers* drainers = storage.drainers.get();
  if (drainers == nullptr || pending.empty() || drainers->senders.empty()) return 0;
  auto n = static_cast<std::int64_t>(pending.size());
  if (storage.conn->panicked()) {
    // No drainer can write them, and the queue might never make room.
    report_diagnostic("async oplog: WiredTiger has panicked; " + std::to_string(n) +
                      " committed entries not persisted");
    return 0;
  }
  SharedOplogState& shared = *storage.oplog_state;
  SeqReservation reservation = reserve_oplog_seqs(shared, n, /*track=*/false, /*count_stored=*/true);
  AsyncOplogItem item = build_item(pending, reservation);
  std::uint64_t byte_size = item.byte_size;
  drainers->queue->admit(byte_size);
  DrainerChannel& channel = *drainers->senders[drainer_for_writer(drainers->senders.size())];
  if (!channel.send(item)) {
    give_up_oplog_range(shared, *drainers->queue, DrainedRange{reservation.first_seq, n},
                        byte_size);
    report_diagnostic("async oplog drainer gone; " + std::to_string(n) +
                      " committed entries not persisted");
  }
  return reservation.first_seq + n - 1;
}

}  // namespace orvandel::storage
