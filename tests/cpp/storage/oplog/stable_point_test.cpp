// Stable checkpoints taken while documents are written and collections are
// created, renamed and dropped on other threads: after a crash, the
// checkpoint holds the effects of exactly the oplog entries up to its stable
// point (as a replay of those entries into an empty home builds them), and
// the reopened home holds the effects of every entry the oplog kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/storage.hpp"
#include "storage/oplog/checkpoints.hpp"
#include "storage/oplog/reading.hpp"
#include "storage/oplog/stable_row.hpp"
#include "storage/recovery/replay.hpp"
#include "storage/write/byid.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/oplog/home_state.hpp"
#include "tests/cpp/storage/support/child_process.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"

namespace orvandel::storage {
namespace {

using core::Document;
using core::Value;
using testing_support::encode;

constexpr const char* kHomeVariable = "STABLE_POINT_HOME";
constexpr const char* kAsyncVariable = "STABLE_POINT_ASYNC_OPLOG";
constexpr int kWriters = 3;
constexpr int kCheckpoints = 6;

Value i32(std::int32_t v) { return Value(v); }

Document by_id(std::int32_t id) { return Document{{"_id", i32(id)}}; }

// One writer's loop over its own collection, and (writer 0) over "tmp",
// which the catalog thread keeps renaming away.
void write_documents(Storage& storage, int writer, const std::atomic<bool>& stop,
                     std::atomic<int>& failures) {
  const std::string coll = "w" + std::to_string(writer);
  auto count = [&](bool done) { failures += done ? 0 : 1; };
  for (std::int32_t i = 1; !stop.load(); ++i) {
    count(insert_one(storage, "db", coll, encode({{"_id", i32(i)}, {"n", i32(i)}})).has_value());
    if (i % 3 == 0) {
      count(update_matching(storage, "db", coll, by_id(i - 1),
                            Document{{"$inc", Value(Document{{"n", i32(100)}})}}, false, false)
                .has_value());
    }
    if (i % 5 == 0) count(delete_matching(storage, "db", coll, by_id(i - 2), 1).has_value());
    if (i % 7 == 0) {
      std::vector<core::Bytes> batch;
      for (std::int32_t k = 0; k < 3; ++k) batch.push_back(encode(by_id(-(i * 10 + k))));
      count(insert(storage, "db", coll, batch, true).has_value());
    }
    if (i % 50 == 0) {
      count(update_matching(storage, "db", coll, Document{},
                            Document{{"$inc", Value(Document{{"m", i32(1)}})}}, true, false)
                .has_value());
    }
    if (writer == 0) count(insert_one(storage, "db", "tmp", encode(by_id(i))).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Catalog changes: "tmp" renamed over one of four names, those dropped in
// turn, an index made and dropped, a collection made and dropped.
void change_catalog(Storage& storage, const std::atomic<bool>& stop, std::atomic<int>& failures) {
  auto count = [&](bool done) { failures += done ? 0 : 1; };
  for (int j = 1; !stop.load(); ++j) {
    count(rename_collection(storage, "db", "tmp", "db", "r" + std::to_string(j % 4), true)
              .has_value());
    if (j % 3 == 0) count(drop_collection(storage, "db", "r" + std::to_string((j + 1) % 4)).has_value());
    if (j % 4 == 1) {
      count(create_index(storage, "db", "w1", "n_1", Document{{"n", i32(1)}}, {}).has_value());
    }
    if (j % 4 == 3) count(drop_index(storage, "db", "w1", "n_1").has_value());
    count((j % 2 ? create_collection(storage, "db", "made")
                 : drop_collection(storage, "db", "made"))
              .has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(StablePointChild, CheckpointsUnderWritesAndDies) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  const bool async = std::string(std::getenv(kAsyncVariable)) == "1";
  auto storage = testing_support::open_synced(std::getenv(kHomeVariable), true, async);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int writer = 0; writer < kWriters; ++writer) {
    threads.emplace_back([&, writer] { write_documents(*storage, writer, stop, failures); });
  }
  threads.emplace_back([&] { change_catalog(*storage, stop, failures); });
  for (int round = 0; round < kCheckpoints; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    if (auto done = stable_checkpoint(*storage); !done) {
      testing::report_to_parent("checkpoint failed: " + done.error().debug());
      ::_exit(1);
    }
  }
  testing::report_to_parent("stable " + std::to_string(storage->runtime->stable_seq.load()) +
                            " failures " + std::to_string(failures.load()));
  // The writers are still running.
  ::_exit(0);
}

// A logged home built by replaying the entries numbered up to `last`.
testing_support::HomeState replayed_state(const std::vector<std::pair<std::int64_t, Document>>& entries,
                         std::int64_t last) {
  testing::TempHome home;
  StorageOptions options;
  options.durable = false;
  auto opened = open_storage(home.path(), options);
  if (!opened) throw std::runtime_error(opened.error().display());
  Storage& storage = **opened;
  storage.write_oplog.store(false);
  for (const auto& [seq, entry] : entries) {
    if (seq > last) break;
    auto applied = replay_oplog_entry(storage, entry);
    if (!applied) throw std::runtime_error("seq " + std::to_string(seq) + ": " + applied.error().debug());
  }
  return testing_support::state_of(storage);
}

// With the oplog written in the write's transaction, and by the drainers
// after it.
class StablePoint : public ::testing::TestWithParam<bool> {};

TEST_P(StablePoint, TheCheckpointHoldsExactlyTheEntriesUpToIt) {
  testing::TempHome home;
  auto child = testing::run_test_in_child(
      "StablePointChild.CheckpointsUnderWritesAndDies",
      {{kHomeVariable, home.path()}, {kAsyncVariable, GetParam() ? "1" : "0"}});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  std::int64_t stable = 0;
  int failures = -1;
  ASSERT_EQ(std::sscanf(testing::child_report(child).c_str(), "stable %ld failures %d", &stable,
                        &failures),
            2)
      << child.out;
  EXPECT_EQ(failures, 0);
  ASSERT_GT(stable, 0);

  testing_support::HomeState at_checkpoint;
  std::vector<std::pair<std::int64_t, Document>> entries;
  {
    // The home as the crash left it, before any replay.
    auto conn = wt::WtConnection::open(home.path(), kDefaultWtConfig);
    ASSERT_TRUE(conn) << conn.error().display();
    auto recovered = conn->recovery_timestamp();
    ASSERT_TRUE(recovered);
    EXPECT_EQ(*recovered, static_cast<std::uint64_t>(stable));
    auto session = conn->open_session();
    ASSERT_TRUE(session);
    EXPECT_EQ(load_stable_row(*session), (StableRow{stable, true}));
    at_checkpoint = testing_support::home_state(*session);
    auto stored = read_oplog_entries(*session, 0, 100000000);
    ASSERT_TRUE(stored);
    for (auto& [seq, bytes] : *stored) {
      auto doc = core::decode_document(bytes);
      ASSERT_TRUE(doc);
      entries.emplace_back(seq, std::move(*doc));
    }
  }
  // The writes went on after the last checkpoint.
  ASSERT_FALSE(entries.empty());
  ASSERT_GT(entries.back().first, stable);

  EXPECT_EQ(testing_support::state_difference(at_checkpoint, replayed_state(entries, stable)), "");
  // The drainers write out of order: replay ends before the first number
  // the crash left without an entry.
  std::int64_t last = GetParam() ? stable : entries.back().first;
  for (const auto& [seq, entry] : entries) {
    if (GetParam() && seq == last + 1) last = seq;
  }
  auto reopened = testing_support::open_synced(home.path(), true, GetParam());
  EXPECT_EQ(testing_support::state_difference(testing_support::state_of(*reopened),
                                              replayed_state(entries, last)),
            "");
}

INSTANTIATE_TEST_SUITE_P(Oplogs, StablePoint, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Asynchronous" : "Synchronous"; });

}  // namespace
}  // namespace orvandel::storage
