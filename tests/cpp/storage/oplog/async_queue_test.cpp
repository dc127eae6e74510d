// The pieces of the asynchronous oplog that need no WiredTiger: channels,
// batching, the byte cap, the watermark bookkeeping and the settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/oplog/async_config.hpp"
#include "storage/oplog/async_queue.hpp"
#include "storage/oplog/drainers.hpp"

namespace orvandel::storage {
namespace {

// The byte size is only declared and has nothing to do with the one-byte payloads, so a test can
// queue an item of 20000000 bytes without allocating them. The number of entries sets the range
// the item covers: first number 5 with three entries stands for 5 to 7. Each entry gets its own
// pre-image slot, here empty.
AsyncOplogItem item(std::int64_t first_seq, std::uint64_t byte_size = 10,
                    std::size_t entries = 1) {
  AsyncOplogItem made;
  made.first_seq = first_seq;
  made.entries.assign(entries, core::Bytes("x"));
  made.pre_images.assign(entries, std::nullopt);
  made.byte_size = byte_size;
  return made;
}

TEST(DrainerChannel, DeliversInOrderWithTheShutdownMarkerInPlace) {
  DrainerChannel channel;
  AsyncOplogItem a = item(1), b = item(2);
  ASSERT_TRUE(channel.send(a));
  ASSERT_TRUE(channel.send_shutdown());
  ASSERT_TRUE(channel.send(b));
  Received first = channel.receive();
  ASSERT_EQ(first.status, ReceiveStatus::Item);
  EXPECT_EQ(first.item.first_seq, 1);
  // The marker keeps its place in the queue, and the channel still takes items behind it: b was
  // sent after it and comes out next.
  EXPECT_EQ(channel.try_receive().status, ReceiveStatus::Shutdown);
  EXPECT_EQ(channel.try_receive().item.first_seq, 2);
  EXPECT_EQ(channel.try_receive().status, ReceiveStatus::Empty);
  EXPECT_EQ(channel.receive_for(std::chrono::milliseconds(1)).status, ReceiveStatus::Empty);
  // This has to come before the last receive, which has no timeout and would otherwise wait on the
  // empty channel forever.
  channel.close_senders();
  EXPECT_EQ(channel.receive().status, ReceiveStatus::Closed);
}

TEST(DrainerChannel, ClosedReceiverRefusesSendsAndGivesBackWhatWasQueued) {
  DrainerChannel channel;
  AsyncOplogItem a = item(5, 10, 3);
  ASSERT_TRUE(channel.send(a));
  ASSERT_TRUE(channel.send_shutdown());
  std::vector<AsyncOplogItem> left = channel.close_receiver();
  // Two things were queued but only the item comes back; the shutdown marker is dropped.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].first_seq, 5);
  AsyncOplogItem b = item(8);
  EXPECT_FALSE(channel.send(b));
  EXPECT_EQ(b.first_seq, 8);  // the refused item stays with the sender
  EXPECT_FALSE(channel.send_shutdown());
}

// The thread may reach its receive before or after the senders close. Both orders must end in
// Closed, so the test needs no synchronisation between the two.
TEST(DrainerChannel, WaitingReceiverWakesWhenSendersGo) {
  DrainerChannel channel;
  std::thread receiver([&] { EXPECT_EQ(channel.receive().status, ReceiveStatus::Closed); });
  channel.close_senders();
  receiver.join();
}

// The last field lists the expected batch sizes in the order they are taken, and its sum equals
// the number of items queued.
struct BatchCase {
  std::string name;
  std::size_t items;
  std::uint64_t item_bytes;
  bool coalesce;
  std::vector<std::size_t> batches;
  friend void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }
};

class DrainBatching : public ::testing::TestWithParam<BatchCase> {};

TEST_P(DrainBatching, SplitsTheQueueIntoBatches) {
  const BatchCase& c = GetParam();
  DrainerChannel channel;
  // Everything is queued before the first batch is taken, so the batch sizes depend on the limits
  // alone and not on the timing of a sender.
  for (std::size_t i = 0; i < c.items; ++i) {
    AsyncOplogItem next = item(static_cast<std::int64_t>(i) + 1, c.item_bytes);
    ASSERT_TRUE(channel.send(next));
  }
  std::vector<std::size_t> sizes;
  std::int64_t expected_seq = 1;
  for (Received got = channel.try_receive(); got.status == ReceiveStatus::Item;
       got = channel.try_receive()) {
    bool shutdown = false;
    // The caller has already received the first item and passes it in; the call adds what else is
    // queued. That is why an item too large for the limit still gets out, as a batch of one.
    auto batch = take_drain_batch(channel, std::move(got.item), c.coalesce, shutdown);
    EXPECT_FALSE(shutdown);
    // The expected number runs on across batches, so an item lost, repeated or reordered at a
    // batch boundary fails here.
    for (const AsyncOplogItem& taken : batch) EXPECT_EQ(taken.first_seq, expected_seq++);
    sizes.push_back(batch.size());
  }
  EXPECT_EQ(sizes, c.batches);
}

// A batch stops at 32 items, or once its bytes reach the bound; the total is checked before
// another item is taken, so the last one may overshoot. Two items of 8388607 make 16777214, still
// under, and a third joins; two of 8388608 make 16777216 and end the batch.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrainBatching,
    ::testing::Values(
        BatchCase{"FortySmall", 40, 100, true, {32, 8}},
        BatchCase{"TenMebibytesTwoPerBatch", 5, 10485760, true, {2, 2, 1}},
        BatchCase{"JustUnderTheByteBound", 3, 8388607, true, {3}},
        BatchCase{"ExactlyTheByteBound", 3, 8388608, true, {2, 1}},
        BatchCase{"OversizedAlone", 2, 20000000, true, {1, 1}},
        BatchCase{"CoalescingOff", 3, 100, false, {1, 1, 1}}));

TEST(DrainBatching, ShutdownMarkerEndsTheBatchAndIsRemembered) {
  DrainerChannel channel;
  AsyncOplogItem a = item(1), b = item(2), c = item(3);
  ASSERT_TRUE(channel.send(b));
  ASSERT_TRUE(channel.send_shutdown());
  ASSERT_TRUE(channel.send(c));
  bool shutdown = false;
  auto batch = take_drain_batch(channel, std::move(a), true, shutdown);
  // The batch is a, passed in, and b from the channel. The marker is consumed and reported through
  // the flag, while c stays queued behind it.
  EXPECT_EQ(batch.size(), 2u);
  EXPECT_TRUE(shutdown);
  EXPECT_EQ(channel.try_receive().item.first_seq, 3);
}

// The number is masked to its low four bits before the remainder is taken: 30 gives 14, and 14 % 4
// = 2. With three drainers the mask shows, since 32 % 3 without it would be 2.
TEST(DrainerChoice, FollowsTheLowBitsOfTheFirstNumber) {
  EXPECT_EQ(drainer_for_seq(17, 4), 1u);
  EXPECT_EQ(drainer_for_seq(30, 4), 2u);
  EXPECT_EQ(drainer_for_seq(16, 4), 0u);
  EXPECT_EQ(drainer_for_seq(31, 16), 15u);
  EXPECT_EQ(drainer_for_seq(32, 3), 0u);  // 32 & 15 = 0
  EXPECT_EQ(drainer_for_seq(14, 3), 2u);
}

TEST(DrainerChoice, AWriterKeepsItsDrainerAndWritersTakeTurns) {
  const std::size_t mine = drainer_for_writer(4);
  EXPECT_EQ(drainer_for_writer(4), mine);
  std::vector<std::size_t> chosen;
  for (int writer = 0; writer < 4; ++writer) {
    // Each writer is a new thread, because the choice is remembered per thread. Joining it at once
    // keeps the turns sequential and the unlocked push into the vector free of races.
    std::thread([&] {
      const std::size_t first = drainer_for_writer(4);
      EXPECT_EQ(drainer_for_writer(4), first);
      chosen.push_back(first);
    }).join();
  }
  // Where the turns start depends on earlier calls, such as the one made by this thread above.
  // Four turns in a row still cover all four drainers, so only the sorted set is compared.
  std::sort(chosen.begin(), chosen.end());
  EXPECT_EQ(chosen, (std::vector<std::size_t>{0, 1, 2, 3}));
}

// A lingering receiver is woken by the send that completes its batch, not
// by its timeout (30 s, far beyond the test's time).
TEST(DrainerChannel, LingerEndsAtTheSendThatCompletesTheBatch) {
  DrainerChannel channel;
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    channel.linger(std::chrono::seconds(30), 3);
    done = true;
  });
  for (std::int64_t seq = 1; seq <= 3; ++seq) {
    AsyncOplogItem next = item(seq);
    ASSERT_TRUE(channel.send(next));
  }
  const auto start = std::chrono::steady_clock::now();
  receiver.join();
  EXPECT_TRUE(done);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // Lingering only waits and takes nothing out: the first item is still at the front.
  EXPECT_EQ(channel.try_receive().item.first_seq, 1);
  // Fewer than asked: the linger ends at its timeout.
  channel.linger(std::chrono::microseconds(100), 10);
  EXPECT_EQ(channel.try_receive().item.first_seq, 2);
}

TEST(DrainedBookkeeping, RangesJoinTheWatermarkOnlyWithoutAGap) {
  OplogState state;
  state.drained_watermark = 9;
  // B (13..15) commits before A (10..12).
  DrainedOutcome b = record_drained(state, {{13, 3}}, 3);
  EXPECT_FALSE(b.watermark_moved);
  EXPECT_EQ(state.drained_watermark, 9);
  EXPECT_EQ(state.completed_ranges, (std::map<std::int64_t, std::int64_t>{{13, 16}}));
  // 10 follows the watermark 9 directly, which moves it to 12; the parked range starting at 13
  // then joins and takes it to 15.
  DrainedOutcome a = record_drained(state, {{10, 3}}, 3);
  EXPECT_TRUE(a.watermark_moved);
  EXPECT_EQ(state.drained_watermark, 15);
  EXPECT_TRUE(state.completed_ranges.empty());
  EXPECT_EQ(state.drained_since_prune, 6u);
}

TEST(DrainedBookkeeping, PruneIsDueEveryThousandWrittenEntries) {
  OplogState state;
  state.drained_since_prune = 998;
  // 998 + 5 = 1003 passes the thousand. The counter restarts at 0 and does not carry the 3 left
  // over, so the 999 that follow are not enough for another prune.
  DrainedOutcome first = record_drained(state, {{1, 5}}, 5);
  EXPECT_TRUE(first.prune_due);
  EXPECT_EQ(state.drained_since_prune, 0u);
  DrainedOutcome next = record_drained(state, {{6, 999}}, 999);
  EXPECT_FALSE(next.prune_due);
  EXPECT_EQ(state.drained_since_prune, 999u);
}

TEST(DrainedBookkeeping, LostRangeLetsTheWatermarkPassAndLeavesTheCount) {
  OplogState state;
  state.drained_watermark = 4;
  state.entry_count = 10;
  // 8 and 9 are parked behind the gap 5 to 7 and leave the entry count at 10. Losing the gap
  // closes it, moves the watermark to 9 and takes three off the count, but adds nothing towards
  // the next prune.
  record_drained(state, {{8, 2}}, 2);
  EXPECT_TRUE(record_lost_range(state, {5, 3}));
  EXPECT_EQ(state.drained_watermark, 9);
  EXPECT_EQ(state.entry_count, 7);
  EXPECT_EQ(state.drained_since_prune, 2u);
}

// Spins until `queue` has a waiting writer; no timing is asserted.
void await_waiting_writer(AsyncOplogQueue& queue) {
  while (queue.waiting_writers() == 0) std::this_thread::yield();
}

TEST(AsyncOplogQueue, OversizedHandOffPassesAloneAndTheNextWaitsForRoom) {
  AsyncOplogQueue queue(100);
  queue.admit(500);  // nothing queued: admitted whatever its size
  EXPECT_EQ(queue.queued_bytes(), 500u);
  std::thread writer([&] { queue.admit(10); });
  await_waiting_writer(queue);
  // A waiting writer's bytes are not counted until it is admitted.
  EXPECT_EQ(queue.queued_bytes(), 500u);
  queue.release(500);
  writer.join();
  EXPECT_EQ(queue.queued_bytes(), 10u);
}

TEST(AsyncOplogQueue, WriterIsAdmittedOnceItsBytesFit) {
  AsyncOplogQueue queue(100);
  queue.admit(60);
  queue.admit(30);
  // 90 bytes are queued, and 30 more would make 120, over the cap of 100, so this writer has to
  // wait.
  std::thread writer([&] { queue.admit(30); });
  await_waiting_writer(queue);
  queue.release(20);  // 70 + 30 fits exactly
  writer.join();
  EXPECT_EQ(queue.queued_bytes(), 100u);
  queue.release(1000);  // never below 0
  EXPECT_EQ(queue.queued_bytes(), 0u);
}

TEST(AsyncOplogQueue, HugeSizesDoNotWrapPastTheCap) {
  AsyncOplogQueue queue(100);
  queue.admit(50);
  // Added to the 50 queued bytes in 64 bits, this size would wrap round to 39 and seem to fit
  // under the cap. The writer must wait until the queue is empty, where any size is admitted.
  std::thread writer([&] { queue.admit(UINT64_MAX - 10); });
  await_waiting_writer(queue);
  EXPECT_EQ(queue.queued_bytes(), 50u);
  queue.release(50);
  writer.join();
  EXPECT_EQ(queue.queued_bytes(), UINT64_MAX - 10);
}

// One text goes through both parsers, so each case shows where they differ: 40 is cut to 16 as a
// drainer count but taken as it is for the cap.
struct SettingCase {
  std::string name;
  std::optional<std::string> value;
  std::size_t drainers;
  std::uint64_t cap;
  friend void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }
};

class AsyncSettings : public ::testing::TestWithParam<SettingCase> {};

TEST_P(AsyncSettings, DrainerCountAndCapFromText) {
  const SettingCase& c = GetParam();
  std::optional<std::string_view> value;
  if (c.value) value = *c.value;
  EXPECT_EQ(async_drainer_count_from(value), c.drainers);
  EXPECT_EQ(async_cap_bytes_from(value), c.cap);
}

// Text that is not a plain number with an optional plus sign gives the default, and so does zero.
// 18446744073709551616 is one more than 64 bits hold and also falls back to the default, whereas
// the largest value that fits is kept as the cap.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsyncSettings,
    ::testing::Values(SettingCase{"Unset", std::nullopt, 4, 134217728},
                      SettingCase{"Forty", "40", 16, 40}, SettingCase{"Zero", "0", 4, 134217728},
                      SettingCase{"LeadingSpace", " 8", 4, 134217728},
                      SettingCase{"Negative", "-8", 4, 134217728},
                      SettingCase{"Plus", "+8", 8, 8}, SettingCase{"Empty", "", 4, 134217728},
                      SettingCase{"SignAlone", "+", 4, 134217728},
                      SettingCase{"Overflow", "18446744073709551616", 4, 134217728},
                      SettingCase{"Largest", "18446744073709551615", 16, UINT64_MAX}));

TEST(AsyncSettings, CoalescingIsOffOnlyForExactlyZero) {
  EXPECT_FALSE(async_coalesce_from("0"));
  // The text is compared, not its numeric value, so "00" leaves coalescing on.
  for (const char* on : {"00", "false", "", "1"}) EXPECT_TRUE(async_coalesce_from(on)) << on;
  EXPECT_TRUE(async_coalesce_from(std::nullopt));
}

}  // namespace
}  // namespace orvandel::storage
