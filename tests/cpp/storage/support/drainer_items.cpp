/*
 * Reserves one oplog number, builds an item holding one empty document under it, and sends it on
 * the channel of the drainer that the number selects. The waiting function polls the byte count of
 * the same queue, so a test can hand over an entry and then wait until it is drained.
 */
#include "tests/cpp/storage/support/drainer_items.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "storage/oplog/drainers.hpp"
#include "storage/oplog/shards.hpp"
#include "storage/oplog/tables.hpp"
#include "storage/oplog/cluster_time.hpp"
#include "tests/cpp/storage/support/homes.hpp"

namespace orvandel::testing {

using namespace std::chrono_literals;

std::int64_t hand_entry_to_drainer(storage::Storage& storage) {
  storage::OplogDrainers& drainers = *storage.drainers;
  storage::SeqReservation reservation =
      storage::reserve_oplog_seqs(storage.runtime->oplog, 1, /*track=*/false);
  storage::AsyncOplogItem item;
  item.first_seq = reservation.first_seq;
  item.uri = storage::oplog_shard_table_name(storage::oplog_shard_for_seq(item.first_seq));
  item.entries.push_back(bson(core::Document{}));
  item.pre_images.emplace_back();
  item.byte_size = storage::async_item_byte_size(item.entries, item.pre_images);
  // Admitted before the send, so that the queue's count already includes the item when the drainer
  // can first take it; wait_for_empty_drain_queue relies on that count.
  drainers.queue->admit(item.byte_size);
  storage::DrainerChannel& channel =
      *drainers.senders[storage::drainer_for_seq(item.first_seq, drainers.senders.size())];
  EXPECT_TRUE(channel.send(item));
  return reservation.first_seq;
}

bool wait_for_empty_drain_queue(storage::Storage& storage) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (storage.drainers->queue->queued_bytes() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace orvandel::testing
