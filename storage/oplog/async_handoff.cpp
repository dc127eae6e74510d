/*
 * Collects a write's entries while its transaction runs and passes them to a drainer thread once
 * it has committed. In the hand-off each step needs the one before: the reserved numbers decide
 * the shard table and the stamps, the finished entries decide the byte size, and that size must be
 * admitted to the queue before the item is sent. The pending list is emptied on every way out.
 */
#include "storage/oplog/async_handoff.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "storage/common/diagnostics.hpp"
#include "storage/common/storage.hpp"
#include "storage/oplog/cluster_time.hpp"
#include "storage/oplog/drainers.hpp"
#include "storage/oplog/shards.hpp"
#include "storage/oplog/tables.hpp"

namespace orvandel::storage {
namespace {

// Every entry stamped here: the list holds a document that must be finished
// where it is.
void finish_entries(PendingOplogEntries& pending, AsyncOplogItem& item) {
  core::Bytes stamped;
  for (std::size_t i = 0; i < item.entries.size(); ++i) {
    Result<core::Bytes> bytes;
    // An entry kept as a document is encoded and stamped in one go; one that is already encoded
    // only gets its stamp added.
    if (core::Document* doc = pending.document_at(i)) {
      OplogEntryInput input(std::move(*doc));
      bytes = finish_oplog_entry(input, item.stamps[i], item.wall);
    } else {
      bytes = stamp_oplog_entry(item.entries[i], item.stamps[i], item.wall);
    }
    // The number is already reserved, so a failed entry is replaced rather than skipped, which
    // would shift later entries off their numbers.
    if (!bytes) bytes = unencodable_oplog_entry(bytes.error());
    item.entries[i] = std::move(*bytes);
  }
  // An empty stamp list marks the entries as already stamped; complete_item tests it when it works
  // out the size.
  item.stamps.clear();
}

// The item's remaining fields, once its entries have their numbers.
void complete_item(PendingOplogEntries& pending, AsyncOplogItem& item) {
  // The order matters: finish_entries uses `wall`, and the size is measured after it because
  // stamping changes the entries. Entries still to be stamped by the drainer are charged for that
  // growth in advance, so three of them add 3 * kOplogStampBytes.
  item.uri = oplog_shard_table_name(oplog_shard_for_seq(item.first_seq));
  item.wall = oplog_wall_clock_millis();
  if (pending.has_documents()) finish_entries(pending, item);
  item.byte_size = async_item_byte_size(item.entries, item.pre_images);
  if (!item.stamps.empty()) item.byte_size += kOplogStampBytes * item.entries.size();
}

}  // namespace

void stash_pending_oplog_entries(PendingOplogEntries& pending,
                                 std::vector<OplogEntryInput> entries,
                                 const OplogPreImages& pre_images) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::optional<core::Bytes> pre_image;
    // Entries beyond the end of a shorter pre-image list get none.
    if (i < pre_images.size()) pre_image = pre_images[i];
    pending.push(std::move(entries[i]), std::move(pre_image));
  }
}

std::int64_t send_pending_oplog_entries(Storage& storage, PendingOplogEntries& pending,
                                        MayBlockHook& may_block) {
  // The destructor runs at each return below, so the early exits drop the entries too and the list
  // can be reused.
  struct Cleared {
    PendingOplogEntries& pending;
    ~Cleared() { pending.clear(); }
  } cleared{pending};
  OplogDrainers* drainers = storage.drainers.get();
  if (drainers == nullptr || pending.empty() || drainers->senders.empty()) return 0;
  auto n = static_cast<std::int64_t>(pending.size());
  if (storage.conn->panicked()) {
    // No drainer can write them, and the queue might never make room.
    report_diagnostic("async oplog: WiredTiger has panicked; " + std::to_string(n) +
                      " committed entries not persisted");
    return 0;
  }
  SharedOplogState& shared = storage.runtime->oplog;
  AsyncOplogItem& item = pending.item();
  item.first_seq = reserve_oplog_seqs_into(shared, n, /*track=*/false, /*count_stored=*/true,
                                           item.stamps);
  // Copied, as is byte_size, because a successful send moves the item away and leaves a different
  // one in its place.
  const std::int64_t first_seq = item.first_seq;
  complete_item(pending, item);
  std::uint64_t byte_size = item.byte_size;
  // The hook is called only when the first try finds no room, so a hand-off that fits at once does
  // not announce a wait.
  if (!drainers->queue->try_admit(byte_size)) {
    may_block.before_blocking();
    drainers->queue->admit(byte_size);
  }
  DrainerChannel& channel = *drainers->senders[drainer_for_writer(drainers->senders.size())];
  if (!channel.send(item)) {
    // The bytes were admitted and the numbers reserved, so both have to be given back here; no
    // drainer will do it for this item.
    give_up_oplog_range(shared, *drainers->queue, DrainedRange{first_seq, n}, byte_size);
    report_diagnostic("async oplog drainer gone; " + std::to_string(n) +
                      " committed entries not persisted");
  }
  // With first_seq 41 and three entries this is 43, returned even when the drainer was gone.
  return first_seq + n - 1;
}

}  // namespace orvandel::storage
