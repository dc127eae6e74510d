// The asynchronous oplog's environment switches, each run in a fresh child
// process: the switch that turns it on at open, the drainer count, the byte
// cap and coalescing, and the diagnostic of a hand-off whose drainer is gone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "storage/common/api.hpp"
#include "storage/common/storage.hpp"
#include "storage/oplog/append.hpp"
#include "storage/oplog/async_queue.hpp"
#include "storage/oplog/drainers.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/oplog/reading.hpp"
#include "storage/oplog/visibility.hpp"
#include "storage/write/frame.hpp"
#include "tests/cpp/storage/support/child_process.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"

namespace orvandel::storage {
namespace {

// Reports the drainer pool the environment gave, after several writers
// pushed entries through it; every entry must be read back in order.
TEST(AsyncOplogEnvChild, Report) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  testing::TempHome home;
  auto opened = Storage::open(home.path());
  ASSERT_TRUE(opened) << opened.error().display();
  Storage& storage = **opened;
  if (!storage.drainers) {
    testing::report_to_parent("sync");
    return;
  }
  constexpr int kWriters = 4;
  constexpr int kEach = 60;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        auto done = run_write_frame_void(
            storage, "db", "c" + std::to_string(w), "test",
            [&](WriteAttempt& attempt) -> Result<void> {
              core::Document o;
              o.append("pad", std::string(200, 'x'));
              std::vector<core::Document> docs;
              docs.push_back(oplog_entry_doc("n", "", std::nullopt, o));
              docs.push_back(oplog_entry_doc("n", "", std::nullopt, o));
              auto appended = append_oplog_doc(attempt.oplog(), attempt.session(),
                                               std::move(docs), OplogPreImages(2));
              if (!appended) return std::unexpected(appended.error());
              return {};
            },
            ignore_blocking());
        ASSERT_TRUE(done);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  wait_oplog_drained(storage);
  auto read = read_oplog(storage, 1, 1000000);
  ASSERT_TRUE(read);
  std::int64_t expected = 1;
  for (auto& [seq, bytes] : *read) ASSERT_EQ(seq, expected++);
  testing::report_to_parent("drainers=" + std::to_string(storage.drainers->senders.size()) +
                            " cap=" + std::to_string(storage.drainers->queue->cap_bytes()) +
                            " entries=" + std::to_string(read->size()));
}

struct EnvCase {
  std::string name;
  std::vector<testing::EnvChange> env;
  std::string report;
  friend void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }
};

class AsyncOplogEnv : public ::testing::TestWithParam<EnvCase> {};

TEST_P(AsyncOplogEnv, OpenReadsTheSwitches) {
  auto child = testing::run_test_in_child("AsyncOplogEnvChild.Report", GetParam().env);
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  EXPECT_EQ(testing::child_report(child), GetParam().report + "\n");
  EXPECT_TRUE(testing::orvandel_lines(child.err).empty()) << child.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AsyncOplogEnv,
    ::testing::Values(
        EnvCase{"Unset", {}, "sync"},
        EnvCase{"EmptyValueTurnsItOn",
                {{"ORVANDEL_OPLOG_ASYNC", ""}},
                "drainers=4 cap=134217728 entries=480"},
        EnvCase{"SixteenDrainersAtMost",
                {{"ORVANDEL_OPLOG_ASYNC", "1"}, {"ORVANDEL_OPLOG_ASYNC_DRAINERS", "40"}},
                "drainers=16 cap=134217728 entries=480"},
        // Every hand-off is larger than the cap, so each waits for an empty
        // queue; nothing may stall.
        EnvCase{"TinyCapWithoutCoalescing",
                {{"ORVANDEL_OPLOG_ASYNC", "1"},
                 {"ORVANDEL_OPLOG_ASYNC_DRAINERS", "+2"},
                 {"ORVANDEL_OPLOG_ASYNC_CAP_BYTES", "1"},
                 {"ORVANDEL_OPLOG_ASYNC_COALESCE", "0"}},
                "drainers=2 cap=1 entries=480"},
        EnvCase{"ZeroCapIsTheDefault",
                {{"ORVANDEL_OPLOG_ASYNC", "1"},
                 {"ORVANDEL_OPLOG_ASYNC_DRAINERS", "1"},
                 {"ORVANDEL_OPLOG_ASYNC_CAP_BYTES", "0"}},
                "drainers=1 cap=134217728 entries=480"}));

// A hand-off routed to a drainer that has ended.
TEST(AsyncOplogGoneChild, Report) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  testing::TempHome home;
  auto opened = Storage::open(home.path());
  ASSERT_TRUE(opened);
  Storage& storage = **opened;
  ASSERT_TRUE(storage.drainers);
  for (auto& sender : storage.drainers->senders) sender->close_receiver();
  auto session = storage.conn->open_session();
  ASSERT_TRUE(session);
  std::vector<core::Document> docs;
  for (int i = 0; i < 3; ++i) docs.push_back(oplog_entry_doc("n", "", std::nullopt, {}));
  auto last = append_oplog_one_off(storage, *session, std::move(docs), OplogPreImages(3));
  ASSERT_TRUE(last);
  testing::report_to_parent("last=" + std::to_string(*last) +
                            " visible=" + std::to_string(visible_oplog_seq(storage)));
}

TEST(AsyncOplogGone, HandOffIsReportedAndPassedOver) {
  auto child = testing::run_test_in_child("AsyncOplogGoneChild.Report",
                                          {{"ORVANDEL_OPLOG_ASYNC", "1"}});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  EXPECT_EQ(testing::child_report(child), "last=3 visible=3\n");
  EXPECT_EQ(testing::orvandel_lines(child.err),
            (std::vector<std::string>{
                "orvandel-storage: async oplog drainer gone; 3 committed entries not persisted"}));
}

// A drainer whose writes keep failing: the shard table cannot be created
// while ORVANDEL_OPLOG_TABLE_EXTRA holds a key WiredTiger refuses. The item
// is retried until the close, then given up, and the close still ends; the
// next open marks its number as lost.
TEST(AsyncOplogFailingChild, Report) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  testing::TempHome home;
  {
    auto opened = Storage::open(home.path());
    ASSERT_TRUE(opened);
    // Set while the drainers wait idle, before anything reads it.
    ::setenv("ORVANDEL_OPLOG_TABLE_EXTRA", "no_such_key=1", 1);
    auto seq = emit_noop_heartbeat(**opened);
    ASSERT_TRUE(seq);
    ASSERT_EQ(*seq, 1);
  }
  ::unsetenv("ORVANDEL_OPLOG_TABLE_EXTRA");  // no drainer runs any more
  ::unsetenv("ORVANDEL_OPLOG_ASYNC");
  auto reopened = Storage::open(home.path());
  ASSERT_TRUE(reopened);
  testing::report_to_parent("tail=" + std::to_string(*oplog_tail_seq(**reopened)) + " entries=" +
                            std::to_string(read_oplog(**reopened, 1, 10)->size()));
}

TEST(AsyncOplogFailing, ItemIsRetriedThenGivenUpAtClose) {
  auto child = testing::run_test_in_child("AsyncOplogFailingChild.Report",
                                          {{"ORVANDEL_OPLOG_ASYNC", "1"}});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  EXPECT_EQ(testing::child_report(child), "tail=1 entries=1\n");
  std::vector<std::string> lines = testing::orvandel_lines(child.err);
  ASSERT_GE(lines.size(), 3u) << child.err;  // the first attempt, the last, the open's
  EXPECT_EQ(lines.back(),
            "orvandel-storage: oplog: the asynchronous session from seq 1 gave entries up; 1 "
            "sequence numbers without an entry marked as lost");
  lines.pop_back();
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("orvandel-storage: async oplog drainer write failed at seq 1: Wt("))
        << line;
    EXPECT_TRUE(line.ends_with(" (will retry)")) << line;
  }
}

}  // namespace
}  // namespace orvandel::storage
