// The buffers of the asynchronous hand-off: the pending list a writer fills
// during its attempt, and the spare items a drainer gives back through its
// channel. Their reuse must never mix one write's entries into another's.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "storage/oplog/async_queue.hpp"
#include "storage/oplog/drainers.hpp"
#include "storage/oplog/pending_entries.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"

namespace orvandel::storage {
namespace {

using testing_support::encode;

std::vector<core::Bytes> entries_of(PendingOplogEntries& pending) {
  return pending.item().entries;
}

TEST(PendingOplogEntries, ReusedSlotsHoldOnlyTheNewEntries) {
  PendingOplogEntries pending;
  pending.push(core::Bytes("a long first entry, longer than the next"), core::Bytes("pre"));
  pending.push(core::Bytes("second"), std::nullopt);
  EXPECT_EQ(pending.size(), 2u);
  pending.clear();
  EXPECT_TRUE(pending.empty());

  pending.slot() = "x";
  pending.push_slot(std::nullopt);
  EXPECT_EQ(entries_of(pending), (std::vector<core::Bytes>{"x"}));
  EXPECT_EQ(pending.item().pre_images, OplogPreImages{std::nullopt});
  // A slot is handed out empty even when its buffer held an entry.
  pending.clear();
  EXPECT_TRUE(pending.slot().empty());
}

// A document is encoded at once unless it carries its own `ts` or `wall`, or
// cannot be encoded: those wait for the hand-off to finish them in place.
TEST(PendingOplogEntries, DocumentsWaitOnlyWhenTheyMustBeFinishedInPlace) {
  PendingOplogEntries pending;
  core::Document plain{{"op", "n"}, {"_id", std::int32_t{1}}};
  pending.push(plain, std::nullopt);
  EXPECT_FALSE(pending.has_documents());
  // Encoded with `_id` first, as finishing it would.
  EXPECT_EQ(entries_of(pending)[0],
            encode(core::Document{{"_id", std::int32_t{1}}, {"op", "n"}}));

  core::Document bad;
  bad.append(std::string("bad\0name", 8), std::int32_t{1});
  for (const core::Document& waiting :
       {core::Document{{"ts", std::int32_t{0}}}, core::Document{{"wall", std::int32_t{0}}}, bad}) {
    pending.push(waiting, std::nullopt);
    ASSERT_TRUE(pending.has_documents());
    ASSERT_NE(pending.document_at(pending.size() - 1), nullptr);
    EXPECT_TRUE(core::identical(*pending.document_at(pending.size() - 1), waiting));
  }
  EXPECT_EQ(pending.document_at(0), nullptr);
  pending.clear();
  EXPECT_FALSE(pending.has_documents());
}

AsyncOplogItem item_with(std::int64_t first_seq, core::Bytes entry) {
  AsyncOplogItem made;
  made.first_seq = first_seq;
  made.entries.push_back(std::move(entry));
  made.pre_images.emplace_back();
  made.byte_size = made.entries[0].size();
  return made;
}

TEST(DrainerChannelSpares, SendHandsBackARecycledItem) {
  DrainerChannel channel;
  AsyncOplogItem sent = item_with(1, core::Bytes(100, 'f'));  // beyond the string's own storage
  ASSERT_TRUE(channel.send(sent));
  EXPECT_TRUE(sent.entries.empty());  // no spare yet: an empty item
  Received got = channel.try_receive();
  ASSERT_EQ(got.status, ReceiveStatus::Item);
  const char* buffer = got.item.entries[0].data();
  std::vector<AsyncOplogItem> done;
  done.push_back(std::move(got.item));
  channel.recycle(done);
  EXPECT_TRUE(done.empty());

  AsyncOplogItem next = item_with(2, "second");
  ASSERT_TRUE(channel.send(next));
  ASSERT_EQ(next.entries.size(), 1u);
  EXPECT_EQ(next.entries[0].data(), buffer);  // the first item's buffer, back with the writer
  EXPECT_EQ(channel.try_receive().item.entries[0], "second");
}

TEST(DrainerChannelSpares, OnlySmallItemsUpToTheLimitAreKept) {
  DrainerChannel channel;
  std::vector<AsyncOplogItem> done;
  done.push_back(item_with(1, core::Bytes(kMaxSpareBytes, 'x')));
  for (std::size_t i = 0; i < kMaxSpareItems + 5; ++i) {
    done.push_back(item_with(static_cast<std::int64_t>(i) + 2, "small"));
  }
  channel.recycle(done);
  std::size_t spares = 0;
  for (std::size_t i = 0; i < kMaxSpareItems + 10; ++i) {
    AsyncOplogItem sent = item_with(1, "x");
    ASSERT_TRUE(channel.send(sent));
    if (!sent.entries.empty()) {
      ++spares;
      EXPECT_EQ(sent.entries[0], "small");
    }
  }
  EXPECT_EQ(spares, kMaxSpareItems);
}

// Many sends interleaved with fewer receives: the queue's slots are
// compacted along the way and the order stays first in, first out.
TEST(DrainerChannelSpares, LongQueueKeepsItsOrder) {
  DrainerChannel channel;
  std::int64_t sent = 0;
  std::int64_t expected = 1;
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 3; ++i) {
      AsyncOplogItem next = item_with(++sent, "e");
      ASSERT_TRUE(channel.send(next));
    }
    for (int i = 0; i < 2; ++i) {
      Received got = channel.try_receive();
      ASSERT_EQ(got.status, ReceiveStatus::Item);
      EXPECT_EQ(got.item.first_seq, expected++);
    }
  }
  ASSERT_TRUE(channel.send_shutdown());
  std::vector<AsyncOplogItem> left = channel.close_receiver();
  ASSERT_EQ(left.size(), 200u);
  for (const AsyncOplogItem& item : left) EXPECT_EQ(item.first_seq, expected++);
}

// Ranges that follow the watermark move it at once; one out of order in the
// same call waits in the map, and the ones after it with it, until the gap
// is filled.
TEST(DrainedBookkeeping, InOrderRangesAndAGapInOneCall) {
  OplogState state;
  DrainedOutcome first = record_drained(state, {{1, 2}, {3, 1}, {6, 2}, {8, 1}}, 6);
  EXPECT_TRUE(first.watermark_moved);
  EXPECT_EQ(state.drained_watermark, 3);
  EXPECT_EQ(state.completed_ranges, (std::map<std::int64_t, std::int64_t>{{6, 8}, {8, 9}}));
  DrainedOutcome filled = record_drained(state, {{4, 2}}, 2);
  EXPECT_TRUE(filled.watermark_moved);
  EXPECT_EQ(state.drained_watermark, 8);
  EXPECT_TRUE(state.completed_ranges.empty());
}

}  // namespace
}  // namespace orvandel::storage
