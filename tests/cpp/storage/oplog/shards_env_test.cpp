// ORVANDEL_OPLOG_SHARDS, read once per process: each value in a fresh child.
#include <gtest/gtest.h>

#include <cstdlib>

#include "storage/common/api.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/table_access.hpp"
#include "storage/oplog/append.hpp"
#include "storage/oplog/shards.hpp"
#include "storage/oplog/tables.hpp"
#include "tests/cpp/storage/support/child_process.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"

namespace orvandel::storage {
namespace {

// Reports the count, that a later change of the variable is not seen, and
// which shard table the first append of a fresh home wrote.
TEST(OplogShardsChild, Report) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  // The count must be read before the variable changes, so that the parent's value is the one
  // kept. 7 is itself a valid count, so a second look at the environment would show up in "again".
  int count = oplog_shard_count();
  ::setenv("ORVANDEL_OPLOG_SHARDS", "7", 1);
  std::string report = "count=" + std::to_string(count) +
                       " again=" + std::to_string(oplog_shard_count());
  testing::TempHome home;
  auto storage = Storage::open(home.path());
  ASSERT_TRUE(storage);
  ASSERT_TRUE(emit_noop_heartbeat(**storage));
  ASSERT_TRUE(emit_noop_heartbeat(**storage));
  auto session = (*storage)->conn->open_session();
  ASSERT_TRUE(session);
  // Goes through every possible shard, not just the first count of them, so a table written
  // outside the expected range would appear in the report. A missing table is a successful call
  // with no cursor, while a failed call ends the test.
  for (int shard = 0; shard < kMaxOplogShards; ++shard) {
    auto cursor = open_cursor_if_exists(*session, oplog_shard_table_name(shard));
    ASSERT_TRUE(cursor);
    if (*cursor) report += " sh" + std::to_string(shard);
  }
  testing::report_to_parent(report);
}

struct ShardCase {
  std::string name;
  std::optional<std::string> value;  // none: unset
  int expected;
  // GoogleTest finds this friend by argument lookup and prints the case by name, which keeps the
  // raw byte of the NotUtf8 case out of the test output.
  friend void PrintTo(const ShardCase& c, std::ostream* os) { *os << c.name; }
};

class OplogShardsEnv : public ::testing::TestWithParam<ShardCase> {};

TEST_P(OplogShardsEnv, ValueGivesTheCount) {
  auto child = testing::run_test_in_child("OplogShardsChild.Report",
                                          {{"ORVANDEL_OPLOG_SHARDS", GetParam().value}});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  // With one shard both appends land in table 0. With two they land in 1 and 0, reported in
  // ascending order. From three up they land in 1 and 2, whatever the count.
  int n = GetParam().expected;
  // Appends 1 and 2 go to the shards 1 % n and 2 % n.
  std::string tables = n == 1 ? " sh0" : n == 2 ? " sh0 sh1" : " sh1 sh2";
  EXPECT_EQ(testing::child_report(child), "count=" + std::to_string(n) +
                                              " again=" + std::to_string(n) + tables + "\n");
}

// Whole numbers from 1 to 16 are taken, with an optional plus sign. Everything else falls back to
// the default of 2: 17 is not clamped to 16, and "4x" is not read as 4.
INSTANTIATE_TEST_SUITE_P(
    Values, OplogShardsEnv,
    ::testing::Values(ShardCase{"Unset", std::nullopt, 2}, ShardCase{"PlusFour", "+4", 4},
                      ShardCase{"One", "1", 1}, ShardCase{"Sixteen", "16", 16},
                      ShardCase{"Zero", "0", 2}, ShardCase{"Seventeen", "17", 2},
                      ShardCase{"Negative", "-3", 2}, ShardCase{"LeadingSpace", " 4", 2},
                      ShardCase{"TrailingText", "4x", 2}, ShardCase{"Empty", "", 2},
                      ShardCase{"SignAlone", "+", 2}, ShardCase{"Overflow", "99999999999999999999", 2},
                      ShardCase{"NotUtf8", std::string("\xff", 1), 2}));

TEST(OplogShardCountFrom, ParsesStrictly) {
  EXPECT_EQ(oplog_shard_count_from(std::nullopt), 2);
  EXPECT_EQ(oplog_shard_count_from("3"), 3);
  EXPECT_EQ(oplog_shard_count_from("-0"), 2);
  // A leading zero does not switch to octal, which would have given 14.
  EXPECT_EQ(oplog_shard_count_from("016"), 16);
}

}  // namespace
}  // namespace orvandel::storage
