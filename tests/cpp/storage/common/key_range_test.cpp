// The key-range walker: which rows a walk visits from a seek, where it stops,
// where it leaves the cursor, and how failures come back.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "storage/common/key_range.hpp"
#include "tests/cpp/support/temp_dir.hpp"
#include "wt/connection.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {
namespace {

using Names = std::vector<std::pair<std::string, std::string>>;

// A home with one session; tables are made per test.
class KeyRange : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so tests may use the session without
  // checking it.
  void SetUp() override {
    auto conn = wt::WtConnection::open(home_.path(), "create");
    ASSERT_TRUE(conn) << conn.error().display();
    conn_ = std::make_shared<wt::WtConnection>(std::move(*conn));
    auto session = conn_->open_session();
    ASSERT_TRUE(session) << session.error().display();
    session_.emplace(std::move(*session));
  }
  void TearDown() override {
    // The session goes before its connection, because closing a WiredTiger connection also ends
    // its sessions. Cursors are locals of the test body and are gone by then.
    session_.reset();
    conn_.reset();
  }

  wt::WtCursor cursor(const std::string& uri, std::optional<std::string_view> config = {}) {
    auto opened = session_->open_cursor(uri, config);
    EXPECT_TRUE(opened) << opened.error().display();
    return std::move(*opened);
  }

  // A table keyed by two strings, holding `rows`; a raw cursor on it.
  wt::WtCursor raw_names_table(const Names& rows) {
    EXPECT_TRUE(session_->create("table:names", "key_format=SS,value_format=u"));
    wt::WtCursor writer = cursor("table:names");
    for (const auto& [a, b] : rows) {
      EXPECT_TRUE(writer.set_key_ss(a, b));
      // The value repeats both key columns, as in a/1, so a test can tell which row it stands on
      // without unpacking the raw key.
      writer.set_value_u(a + "/" + b);
      EXPECT_TRUE(writer.insert());
    }
    // A raw cursor takes and returns keys as packed bytes, which is what a walk by byte prefix
    // needs; the writer above works with the separate columns.
    return cursor("table:names", "raw");
  }

  // A table keyed by one signed 64-bit number, holding `keys`.
  wt::WtCursor numbers_table(const std::vector<std::int64_t>& keys) {
    EXPECT_TRUE(session_->create("table:numbers", "key_format=q,value_format=u"));
    wt::WtCursor c = cursor("table:numbers");
    for (std::int64_t key : keys) {
      c.set_key_q(key);
      c.set_value_u("v");
      EXPECT_TRUE(c.insert());
    }
    // Inserting leaves a key set on the cursor. The reset clears it, so each test begins with no
    // key and no position.
    EXPECT_TRUE(c.reset());
    return c;
  }

  // Each string is packed as its bytes and a NUL, so the prefix "a" is a followed by 00. That
  // matches the start of the key ("a", "1") but not of a key whose first column is "ab".
  static std::string packed(std::initializer_list<std::string_view> columns) {
    auto bytes = wt::WtCursor::pack_strings(columns);
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::string();
  }

  // Declared first and so destroyed last: the directory outlives the connection that has files
  // open in it.
  testing::TempDir home_;
  std::shared_ptr<wt::WtConnection> conn_;
  std::optional<wt::WtSession> session_;
};

// The gap at "b" allows a prefix that is absent but still has a row after it.
const Names kTwoPrefixes = {{"a", "1"}, {"a", "2"}, {"c", "1"}, {"c", "2"}};

struct PrefixCase {
  std::string name;
  Names rows;
  std::string prefix;      // the first string column every visited row has
  std::string from_tail;   // a second column to start at, after the prefix
  std::size_t stop_after;  // the visitor stops on this row (0: never)
  std::vector<std::string> visited;  // the values, in order
  std::optional<std::string> left_on;  // the value the cursor stands on after
};

void PrintTo(const PrefixCase& c, std::ostream* out) { *out << c.name; }

class RawPrefixWalk : public KeyRange, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(RawPrefixWalk, VisitsTheRowsUnderThePrefixInKeyOrder) {
  const PrefixCase& c = GetParam();
  wt::WtCursor raw = raw_names_table(c.rows);
  const std::string prefix = packed({c.prefix});
  // The start may lie deeper than the prefix, but it must begin with it. Without a tail, both are
  // the same bytes and the walk covers the whole prefix.
  const std::string from = c.from_tail.empty() ? prefix : packed({c.prefix, c.from_tail});
  std::vector<std::string> visited;
  auto walked = walk_raw_prefix(raw, prefix, from, [&](wt::WtCursor& row, std::string_view rest) {
    auto value = row.get_value_u();
    EXPECT_TRUE(value);
    // The rest is the second column as packed: its bytes and a NUL.
    EXPECT_EQ(std::string(rest), packed({value->substr(value->find('/') + 1)}));
    visited.push_back(*value);
    // The row is already recorded, so the size is at least 1 here and a stop_after of 0 never
    // matches. Returning false ends the walk with this row included.
    return visited.size() != c.stop_after;
  });
  ASSERT_TRUE(walked) << walked.error().display();
  EXPECT_EQ(visited, c.visited);
  // Cases that run off the end of the table give no value, and the cursor's place is then not
  // checked.
  if (c.left_on) {
    auto value = raw.get_value_u();
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ(*value, *c.left_on);
  }
}

// For "b" the seek lands on c/1, which lacks the prefix, so nothing is visited and the cursor
// stays there. The start ("c", "15") sorts after ("c", "1"), whose NUL comes where the 5 stands,
// and before ("c", "2"), so only c/2 is seen. A walk that finishes its prefix rests on the next
// row, if there is one, while a walk stopped by the visitor rests on the row that stopped it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawPrefixWalk,
    ::testing::Values(
        PrefixCase{"FirstPrefix", kTwoPrefixes, "a", "", 0, {"a/1", "a/2"}, "c/1"},
        PrefixCase{"PrefixAtTableEnd", kTwoPrefixes, "c", "", 0, {"c/1", "c/2"}, std::nullopt},
        PrefixCase{"PrefixAbsentBetweenTwoOthers", kTwoPrefixes, "b", "", 0, {}, "c/1"},
        PrefixCase{"PrefixAbsentPastTheLastRow", kTwoPrefixes, "d", "", 0, {}, std::nullopt},
        PrefixCase{"EmptyTable", {}, "a", "", 0, {}, std::nullopt},
        PrefixCase{"StartInsideThePrefix", kTwoPrefixes, "a", "2", 0, {"a/2"}, "c/1"},
        PrefixCase{"StartBetweenRowsOfThePrefix", kTwoPrefixes, "c", "15", 0, {"c/2"},
                   std::nullopt},
        PrefixCase{"VisitorStopsAndTheCursorStaysOnItsRow", kTwoPrefixes, "a", "", 1, {"a/1"},
                   "a/1"},
        PrefixCase{"VisitorStopsOnTheLastRow", kTwoPrefixes, "c", "", 2, {"c/1", "c/2"}, "c/2"}),
    [](const ::testing::TestParamInfo<PrefixCase>& info) { return info.param.name; });

struct Int64Case {
  std::string name;
  std::vector<std::int64_t> keys;
  std::int64_t start;
  std::vector<std::int64_t> visited;
};

void PrintTo(const Int64Case& c, std::ostream* out) { *out << c.name; }

class Int64Walk : public KeyRange, public ::testing::WithParamInterface<Int64Case> {};

TEST_P(Int64Walk, VisitsTheKeysFromTheStart) {
  const Int64Case& c = GetParam();
  wt::WtCursor numbers = numbers_table(c.keys);
  numbers.set_key_q(c.start);
  std::vector<std::int64_t> visited;
  // This visitor can fail, so it returns a Result; the walker also takes visitors that return a
  // plain bool, as in the prefix test.
  auto walked = walk_at_or_after(numbers, [&](wt::WtCursor& row) -> Result<bool> {
    auto key = row.get_key_q();
    if (!key) return std::unexpected(StorageError::from_wt(key.error()));
    visited.push_back(*key);
    return true;
  });
  ASSERT_TRUE(walked) << walked.error().display();
  EXPECT_EQ(visited, c.visited);
  // The seek alone answers whether there is a first key.
  numbers.set_key_q(c.start);
  // The walk has moved the cursor, so the start key was set again before this seek. True means
  // some key is at or after the start, which holds just when the walk had a row to visit.
  auto at = seek_at_or_after(numbers);
  ASSERT_TRUE(at) << at.error().display();
  EXPECT_EQ(*at, !c.visited.empty());
}

// Keys are ordered as signed numbers: from -25 the walk skips -30, then sees -20 and 10. A start
// between keys moves forward, from 21 to 30, and a start past the end is an empty walk, not an
// error.
INSTANTIATE_TEST_SUITE_P(
    Cases, Int64Walk,
    ::testing::Values(Int64Case{"StartBeforeTheFirstKey", {10, 20, 30}, 5, {10, 20, 30}},
                      Int64Case{"StartOnAKey", {10, 20, 30}, 20, {20, 30}},
                      Int64Case{"StartBetweenKeys", {10, 20, 30}, 21, {30}},
                      Int64Case{"StartBeyondTheLastKey", {10, 20, 30}, 31, {}},
                      Int64Case{"NegativeKeys", {-30, -20, 10}, -25, {-20, 10}},
                      Int64Case{"EmptyTable", {}, 0, {}}),
    [](const ::testing::TestParamInfo<Int64Case>& info) { return info.param.name; });

TEST_F(KeyRange, AVisitorsFailureEndsTheWalkAndIsReturnedAsItIs) {
  wt::WtCursor numbers = numbers_table({1, 2, 3});
  numbers.set_key_q(0);
  int calls = 0;
  auto walked = walk_at_or_after(numbers, [&](wt::WtCursor&) -> Result<bool> {
    // The first call sees key 1 and the second sees key 2, where it fails. Key 3 must never be
    // reached, and the cursor must still stand on 2 afterwards.
    if (++calls == 2) return std::unexpected(StorageError::internal("visitor failed"));
    return true;
  });
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().debug(), StorageError::internal("visitor failed").debug());
  EXPECT_EQ(calls, 2);
  auto key = numbers.get_key_q();
  ASSERT_TRUE(key) << key.error().display();
  EXPECT_EQ(*key, 2);
}

TEST_F(KeyRange, ASeekFailureIsWiredTigersErrorAndNoRowIsVisited) {
  wt::WtCursor numbers = numbers_table({1, 2, 3});  // reset: no key set to seek to
  int calls = 0;
  auto walked = walk_at_or_after(numbers, [&](wt::WtCursor&) {
    ++calls;
    return true;
  });
  ASSERT_FALSE(walked);
  ASSERT_TRUE(walked.error().is(StorageErrorKind::Wt)) << walked.error().debug();
  // The seek fails with WiredTiger's invalid-argument code, which must come back as an error and
  // not pass for an empty range.
  EXPECT_EQ(walked.error().wt_error()->code, wt::kInvalidArgument);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace orvandel::storage
