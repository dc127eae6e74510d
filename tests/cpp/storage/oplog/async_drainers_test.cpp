// The asynchronous oplog on a real handle: hand-off from the write frame and
// from appends outside it, drainers writing rows, the watermark as the
// visible sequence, and the close writing everything that was queued.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/common/table_access.hpp"
#include "storage/oplog/append.hpp"
#include "storage/oplog/async_handoff.hpp"
#include "storage/oplog/drainers.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/oplog/reading.hpp"
#include "storage/oplog/tables.hpp"
#include "storage/oplog/visibility.hpp"
#include "storage/write/byid.hpp"
#include "storage/write/frame.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/disk_trip.hpp"
#include "tests/cpp/storage/support/drainer_items.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

using testing_support::encode;
using testing_support::open_async;

core::Document marker_entry(std::int64_t n) {
  core::Document o;
  o.append("n", n);
  return oplog_entry_doc("n", "", std::nullopt, std::move(o));
}

// Appends one entry document per value inside a write frame on db.coll.
Result<void> frame_append(Storage& storage, std::string_view coll,
                          const std::vector<std::int64_t>& values, OplogPreImages pre_images = {}) {
  if (pre_images.empty()) pre_images.resize(values.size());
  return run_write_frame_void(
      storage, "db", coll, "test",
      [&](WriteAttempt& attempt) {
        std::vector<core::Document> docs;
        for (std::int64_t value : values) docs.push_back(marker_entry(value));
        auto appended =
            append_oplog_doc(attempt.oplog(), attempt.session(), std::move(docs), pre_images);
        if (!appended) return Result<void>(std::unexpected(appended.error()));
        // Handed off by the frame after the commit.
        EXPECT_EQ(attempt.oplog().has_pending_entries(), !values.empty());
        return Result<void>();
      },
      ignore_blocking());
}

std::int64_t marker_of(const core::Bytes& bytes) {
  auto doc = core::decode_document(bytes);
  if (!doc) throw std::runtime_error(doc.error().message);
  return doc->get("o")->as_document()->get("n")->get<std::int64_t>();
}

class AsyncOplog : public ::testing::Test {
 protected:
  void SetUp() override { storage_ = open_async(home_.path()); }
  Storage& storage() { return *storage_; }
  OplogRead all_entries() {
    wait_oplog_drained(storage());
    auto read = read_oplog(storage(), 1, 1000000);
    if (!read) throw std::runtime_error(read.error().display());
    return std::move(*read);
  }

  orvandel::testing::TempHome home_;
  StorageHandle storage_;
};

TEST_F(AsyncOplog, OpenWithTheSwitchStartsDrainers) {
  ASSERT_NE(storage().drainers, nullptr);
  EXPECT_EQ(storage().drainers->senders.size(), kDefaultOplogDrainers);
  EXPECT_EQ(storage().drainers->queue->cap_bytes(), kDefaultAsyncCapBytes);
  orvandel::testing::TempHome other;
  EXPECT_EQ(open_async(other.path(), false)->drainers, nullptr);
}

TEST_F(AsyncOplog, HeartbeatIsHandedOffAndReadBackStamped) {
  auto seq = emit_noop_heartbeat(storage());
  ASSERT_TRUE(seq);
  EXPECT_EQ(*seq, 1);
  auto entries = all_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, 1);
  auto doc = core::decode_document(entries[0].second);
  ASSERT_TRUE(doc);
  EXPECT_EQ(testing_support::field_names(*doc),
            (std::vector<std::string>{"op", "ns", "o", "ts", "wall"}));
  EXPECT_EQ(storage().runtime->oplog.state.entry_count, 1);
  EXPECT_EQ(*wait_for_oplog(storage(), 0, 0), 1);
}

TEST_F(AsyncOplog, FrameHandsOffOnlyTheCommittedAttempt) {
  int attempts = 0;
  auto done = run_write_frame_void(
      storage(), "db", "c", "test",
      [&](WriteAttempt& attempt) {
        ++attempts;
        std::vector<core::Document> docs;
        docs.push_back(marker_entry(attempts));
        auto appended = append_oplog_doc(attempt.oplog(), attempt.session(), std::move(docs),
                                         OplogPreImages(1));
        if (!appended) return Result<void>(std::unexpected(appended.error()));
        if (attempts < 3) return Result<void>(std::unexpected(StorageError::write_conflict()));
        return Result<void>();
      },
      ignore_blocking());
  ASSERT_TRUE(done);
  EXPECT_EQ(attempts, 3);
  auto entries = all_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, 1);  // failed attempts took no numbers
  EXPECT_EQ(marker_of(entries[0].second), 3);
  // Nothing of the failed attempts is left to hand off later.
  EXPECT_EQ(*emit_noop_heartbeat(storage()), 2);
  EXPECT_EQ(all_entries().size(), 2u);
}

TEST_F(AsyncOplog, FailedBodyHandsOffNothingAndLeavesNoDeferral) {
  auto failed = run_write_frame_void(
      storage(), "db", "c", "test",
      [&](WriteAttempt& attempt) {
        std::vector<core::Document> docs;
        docs.push_back(marker_entry(1));
        EXPECT_TRUE(append_oplog_doc(attempt.oplog(), attempt.session(), std::move(docs),
                                     OplogPreImages(1)));
        return Result<void>(std::unexpected(StorageError::internal("body failed")));
      },
      ignore_blocking());
  ASSERT_FALSE(failed);
  EXPECT_EQ(*oplog_tail_seq(storage()), 0);
  // An append outside a frame hands off by itself, and nothing of the
  // failed attempt goes with it.
  EXPECT_EQ(*emit_noop_heartbeat(storage()), 1);
  EXPECT_EQ(all_entries().size(), 1u);
}

TEST_F(AsyncOplog, OneHandOffGoesToOneShardTableWithItsPreImages) {
  // Numbers 1 to 16 by heartbeats, then three entries from 17: shard 17 % 2.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(emit_noop_heartbeat(storage()));
  ASSERT_TRUE(frame_append(storage(), "c", {1, 2, 3},
                           OplogPreImages{std::nullopt, core::Bytes(encode(core::Document{})),
                                          std::nullopt}));
  auto entries = all_entries();
  ASSERT_EQ(entries.size(), 19u);
  auto session = storage().conn->open_session();
  ASSERT_TRUE(session);
  auto cursor = session->open_cursor(oplog_shard_table_name(1));
  ASSERT_TRUE(cursor);
  for (std::int64_t seq : {17, 18, 19}) {
    cursor->set_key_q(seq);
    EXPECT_TRUE(cursor->search()) << seq;
  }
  EXPECT_FALSE(read_preimage(storage(), 17)->has_value());
  EXPECT_EQ(read_preimage(storage(), 18)->value(), encode(core::Document{}));
  EXPECT_FALSE(read_preimage(storage(), 19)->has_value());
}

TEST_F(AsyncOplog, EntryThatCannotBeEncodedIsStoredAsTheEmptyDocument) {
  core::Document o;
  o.append(std::string("bad\0name", 8), std::int32_t{1});
  std::vector<core::Document> docs;
  docs.push_back(oplog_entry_doc("n", "", std::nullopt, std::move(o)));
  docs.push_back(marker_entry(7));
  auto session = storage().conn->open_session();
  ASSERT_TRUE(session);
  auto last = append_oplog_one_off(storage(), *session, std::move(docs), OplogPreImages(2));
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, 2);
  auto entries = all_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].second, core::Bytes("\x05\x00\x00\x00\x00", 5));
  EXPECT_EQ(marker_of(entries[1].second), 7);
}

TEST_F(AsyncOplog, HandOffToADrainerThatIsGoneLetsReadersPass) {
  // Every drainer's channel stops taking messages, as when a drainer ended.
  for (auto& sender : storage().drainers->senders) sender->close_receiver();
  EXPECT_EQ(*emit_noop_heartbeat(storage()), 1);
  EXPECT_EQ(*emit_noop_heartbeat(storage()), 2);
  wait_oplog_drained(storage());  // returns: the lost range does not hold it
  EXPECT_EQ(visible_oplog_seq(storage()), 2);
  EXPECT_EQ(storage().drainers->queue->queued_bytes(), 0u);
  EXPECT_EQ(storage().runtime->oplog.state.entry_count, 0);
  EXPECT_TRUE(read_oplog(storage(), 1, 10)->empty());
}

TEST_F(AsyncOplog, CloseWritesEverythingQueuedAndReopenContinues) {
  for (std::int64_t i = 0; i < 300; ++i) ASSERT_TRUE(frame_append(storage(), "c", {i}));
  storage_.reset();  // no wait: the close must write what is still queued
  storage_ = open_async(home_.path(), false);
  EXPECT_EQ(*oplog_tail_seq(storage()), 300);
  auto entries = all_entries();
  ASSERT_EQ(entries.size(), 300u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].first, static_cast<std::int64_t>(i) + 1);
    EXPECT_EQ(marker_of(entries[i].second), static_cast<std::int64_t>(i));
  }
}

// Several writers through the frame, on separate collections and on a shared
// one, while a reader follows the oplog with wait_for_oplog: the reader must
// only ever see a gap-free prefix, and every committed entry must appear
// exactly once, numbered in cluster-time order.
TEST_F(AsyncOplog, ConcurrentWritersAndAFollowingReader) {
  constexpr int kWriters = 6;
  constexpr int kWritesEach = 120;
  constexpr std::int64_t kTotal = kWriters * kWritesEach * 2;
  std::atomic<bool> reader_failed{false};
  std::vector<std::int64_t> seen;
  std::thread reader([&] {
    std::int64_t last = 0;
    while (last < kTotal) {
      auto visible = wait_for_oplog(storage(), last, 50);
      if (!visible || *visible < last) {
        reader_failed = true;
        return;
      }
      auto read = read_oplog(storage(), last + 1, 1000000);
      if (!read) {
        reader_failed = true;
        return;
      }
      for (auto& [seq, bytes] : *read) {
        if (seq != last + 1) {
          reader_failed = true;  // a gap below the visible sequence
          return;
        }
        last = seq;
        seen.push_back(marker_of(bytes));
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      std::string own = "own" + std::to_string(w);
      for (int i = 0; i < kWritesEach; ++i) {
        std::int64_t base = (w * kWritesEach + i) * 2;
        ASSERT_TRUE(frame_append(storage(), i % 2 == 0 ? own : "shared", {base}));
        ASSERT_TRUE(frame_append(storage(), own, {base + 1}));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  reader.join();
  ASSERT_FALSE(reader_failed);
  std::set<std::int64_t> distinct(seen.begin(), seen.end());
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kTotal));
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kTotal));
  // Cluster times rise with the sequence numbers.
  auto entries = all_entries();
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kTotal));
  std::pair<std::uint32_t, std::uint32_t> previous{0, 0};
  for (auto& [seq, bytes] : entries) {
    auto doc = core::decode_document(bytes);
    ASSERT_TRUE(doc);
    const auto& ts = doc->get("ts")->get<core::Timestamp>();
    std::pair<std::uint32_t, std::uint32_t> now{ts.time, ts.increment};
    EXPECT_LT(previous, now) << seq;
    previous = now;
  }
  EXPECT_EQ(storage().runtime->oplog.state.entry_count, kTotal);
  EXPECT_EQ(storage().drainers->queue->queued_bytes(), 0u);
}

TEST_F(AsyncOplog, AThousandDrainedEntriesStartAPrune) {
  storage().runtime->pruner.max_entries.store(10);
  std::vector<core::Document> docs;
  for (std::int64_t i = 0; i < 1000; ++i) docs.push_back(marker_entry(i));
  {
    auto session = storage().conn->open_session();
    ASSERT_TRUE(session);
    ASSERT_EQ(*append_oplog_one_off(storage(), *session, std::move(docs), OplogPreImages(1000)),
              1000);
  }
  storage_.reset();  // the close joins the drainer, and with it its prune
  storage_ = open_async(home_.path(), false);
  auto entries = all_entries();
  ASSERT_EQ(entries.size(), 10u);
  EXPECT_EQ(entries.front().first, 991);
}

// On a full disk a prune the drainers make due is refused; it is tried
// again at the next, so the drainers report nothing.
TEST_F(AsyncOplog, APruneRefusedByAFullDiskIsNotReported) {
  storage::testing::fill_disk(storage());
  ::testing::internal::CaptureStderr();
  for (int round = 0; round < 2; ++round) {
    {
      std::scoped_lock guard(storage().runtime->oplog.mutex);
      storage().runtime->oplog.state.drained_since_prune = kDrainedPruneEvery - 1;
    }
    orvandel::testing::hand_entry_to_drainer(storage());
    wait_oplog_drained(storage());
  }
  {
    // Written, not given up: each reached the prune it made due.
    std::scoped_lock guard(storage().runtime->oplog.mutex);
    EXPECT_EQ(storage().runtime->oplog.state.given_up, 0);
    EXPECT_EQ(storage().runtime->oplog.state.drained_watermark, 2);
  }
  storage_.reset();  // the close joins the drainers, and with them their prunes
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("prune"), std::string::npos) << err;
}

TEST_F(AsyncOplog, ByIdWritesAreLoggedThroughTheDrainers) {
  core::Document doc;
  doc.append("_id", std::int32_t{1});
  doc.append("x", std::int32_t{2});
  ASSERT_TRUE(insert_one(storage(), "db", "c", encode(doc)));
  ASSERT_TRUE(delete_by_id(storage(), "db", "c", core::Value(std::int32_t{1})));
  std::vector<std::string> ops;
  for (auto& [seq, bytes] : all_entries()) {
    auto entry = core::decode_document(bytes);
    ASSERT_TRUE(entry);
    ops.push_back(entry->get("op")->get<std::string>());
  }
  // The implicit creation of the collection is not logged.
  EXPECT_EQ(ops, (std::vector<std::string>{"i", "d"}));
}

}  // namespace
}  // namespace orvandel::storage
