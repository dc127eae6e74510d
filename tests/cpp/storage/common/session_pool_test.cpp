// The handle's session pool: what a call leaves on its session ends with the
// call, the pool keeps no more than its bound, and its sessions stay within
// the connection's session_max however many threads come and go.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "storage/common/api.hpp"
#include "storage/common/session_pool.hpp"
#include "storage/common/storage.hpp"
#include "storage/documents/collection_reads.hpp"
#include "storage/write/byid.hpp"
#include "tests/cpp/storage/support/homes.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"

namespace orvandel::storage {
namespace {

using core::Document;
using core::Value;

constexpr std::string_view kTable = "table:pool_test";

class PoolOnConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = std::make_shared<wt::WtConnection>(testing::raw_connection(home_.path()));
    wt::WtSession session = testing::raw_session(*conn_);
    ASSERT_TRUE(session.create(kTable, "key_format=S,value_format=u"));
  }

  // The value under `key` as a new transaction sees it; none when absent.
  std::optional<std::string> committed(std::string_view key) {
    wt::WtSession session = testing::raw_session(*conn_);
    auto cursor = session.open_cursor(kTable);
    EXPECT_TRUE(cursor);
    EXPECT_TRUE(cursor->set_key_s(key));
    if (!cursor->search()) return std::nullopt;
    return *cursor->get_value_u();
  }

  testing::TempHome home_;
  std::shared_ptr<wt::WtConnection> conn_;
};

Result<void> write_row(wt::WtSession& session, std::string_view key, std::string_view value) {
  auto cursor = ORV_TRY(session.open_cursor(kTable));
  ORV_TRY(cursor.set_key_s(key));
  cursor.set_value_u(value);
  ORV_TRY(cursor.insert());
  return {};
}

// A write left uncommitted by its call is rolled back when the session goes
// back: another session writes the same key without a conflict, and the
// next lease of the (same, idle) session begins a transaction of its own.
TEST_F(PoolOnConnection, ATransactionLeftOpenEndsWhenTheSessionIsHandedBack) {
  SessionPool pool(conn_, 1);
  {
    auto lease = pool.lease();
    ASSERT_TRUE(lease) << lease.error().display();
    ASSERT_TRUE(lease->begin_transaction());
    ASSERT_TRUE(write_row(*lease, "k", "left open"));
  }
  EXPECT_EQ(pool.idle_count(), 1u);
  EXPECT_EQ(committed("k"), std::nullopt);
  {
    wt::WtSession other = testing::raw_session(*conn_);
    ASSERT_TRUE(other.begin_transaction());
    ASSERT_TRUE(write_row(other, "k", "other"));
    ASSERT_TRUE(other.commit_transaction());
  }
  auto lease = pool.lease();
  ASSERT_TRUE(lease);
  EXPECT_FALSE(lease->in_transaction());
  ASSERT_TRUE(lease->begin_transaction());
  ASSERT_TRUE(write_row(*lease, "k", "again"));
  ASSERT_TRUE(lease->commit_transaction());
  EXPECT_EQ(committed("k"), "again");
}

TEST_F(PoolOnConnection, KeepsAtMostItsBoundIdleAndNothingOnceClosed) {
  SessionPool pool(conn_, 3);
  {
    std::vector<SessionLease> leases;
    for (int i = 0; i < 10; ++i) leases.push_back(*pool.lease());
    EXPECT_EQ(pool.leased_count(), 10u);
    EXPECT_EQ(pool.idle_count(), 0u);
  }
  EXPECT_EQ(pool.leased_count(), 0u);
  EXPECT_EQ(pool.idle_count(), 3u);

  std::optional<SessionLease> out(*pool.lease());
  pool.close();
  EXPECT_EQ(pool.idle_count(), 0u);
  out.reset();  // closed, not kept
  EXPECT_EQ(pool.idle_count(), 0u);
  EXPECT_EQ(pool.leased_count(), 0u);
}

// Two thousand threads, eight at a time, each make calls on one handle whose
// connection allows 100 sessions: a session kept per thread, or one never
// handed back, would run out of them.
TEST(SessionPoolThreads, ManyShortLivedThreadsStayWithinSessionMax) {
  testing::TempHome home;
  auto opened = Storage::open_with_config(
      home.path(), "create,session_max=100,cache_size=64M,log=(enabled=true,prealloc=false)");
  ASSERT_TRUE(opened) << opened.error().display();
  Storage& storage = **opened;
  constexpr int kThreads = 2000;
  constexpr int kAtOnce = 8;
  std::vector<int> failed(kThreads, 0);
  for (int wave = 0; wave < kThreads; wave += kAtOnce) {
    std::vector<std::thread> threads;
    for (int t = wave; t < wave + kAtOnce; ++t) {
      threads.emplace_back([&, t] {
        const Value id(std::int32_t{t});
        auto inserted = insert_one(storage, "db", "c",
                                   testing::bson(Document{{"_id", id}, {"t", id}}));
        auto found = find_by_id(storage, "db", "c", id);
        failed[t] = !inserted || !found || !*found;
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(std::count(failed.begin(), failed.end(), 1), 0);
  EXPECT_EQ(storage.sessions->leased_count(), 0u);
  EXPECT_LE(storage.sessions->idle_count(), SessionPool::default_max_idle());
}

// A read's snapshot ends with its call: a later read on the same pooled
// session sees a write committed after the first read.
TEST(SessionPoolReads, AReadSnapshotDoesNotOutliveItsCall) {
  testing::TempHome home;
  auto opened = Storage::open(home.path());
  ASSERT_TRUE(opened) << opened.error().display();
  Storage& storage = **opened;
  const Value id(std::int32_t{1});
  ASSERT_TRUE(insert_one(storage, "db", "c", testing::bson(Document{{"_id", id}, {"v", id}})));
  {
    auto session = open_read_session(storage, ignore_blocking());
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->in_transaction());
  }
  const Value two(std::int32_t{2});
  ASSERT_TRUE(replace_by_id(storage, "db", "c", id, testing::bson(Document{{"_id", id}, {"v", two}})));
  auto found = find_by_id(storage, "db", "c", id);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, testing::bson(Document{{"_id", id}, {"v", two}}));
}

}  // namespace
}  // namespace orvandel::storage
