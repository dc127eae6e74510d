/*
 * Drives the wt wrapper against real WiredTiger databases in temporary directories: opening, typed
 * and raw cursors, transactions and their guard, threads, refused writes, checkpoints and
 * timestamps. The fixture opens one connection and one session for each test, and its table helper
 * creates a table and returns a cursor on it. The usual cycle is to set key and value, insert,
 * then either reset and step with next or set the key again and search, and read the row through
 * the getters. Failures arrive as WtResult values, checked by code and in places by message. Tests
 * that need a special configuration or a reopened database open a connection themselves.
 */
#include <gtest/gtest.h>

#include <wiredtiger.h>

#include <array>
#include <functional>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/cpp/support/temp_dir.hpp"
#include "wt/connection.hpp"
#include "wt/transaction.hpp"

namespace orvandel::wt {
namespace {

using namespace std::string_literals;

const std::string kNulMessage = "argument contains an interior NUL byte";

// A connection on a fresh home with one session.
class WtBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = WtConnection::open(home_.path(), "create");
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    // Shared ownership lets the threaded test hand each thread its own reference to the
    // connection.
    conn_ = std::make_shared<WtConnection>(std::move(*conn));
    auto session = conn_->open_session();
    ASSERT_TRUE(session.has_value()) << session.error().display();
    // Held in an optional so that TearDown, and the reopening test, can close the session ahead of
    // the connection.
    session_.emplace(std::move(*session));
  }
  void TearDown() override {
    session_.reset();  // sessions go before the connection
    conn_.reset();
  }

  WtCursor table(const std::string& name, const std::string& key_format,
                 const std::string& value_format, std::optional<std::string_view> cursor_config = {}) {
    const std::string uri = "table:" + name;
    auto created = session_->create(uri, "key_format=" + key_format + ",value_format=" + value_format);
    // The helper returns a cursor, so it cannot use ASSERT, which needs a void function.
    EXPECT_TRUE(created.has_value()) << created.error().display();
    auto cursor = session_->open_cursor(uri, cursor_config);
    EXPECT_TRUE(cursor.has_value()) << cursor.error().display();
    // The cursor belongs to session_; a test that closes the session lets its cursor go first.
    return std::move(*cursor);
  }

  // Declared first and therefore destroyed last, so the directory is removed after the connection
  // and session members are gone.
  testing::TempDir home_;
  std::shared_ptr<WtConnection> conn_;
  std::optional<WtSession> session_;
};

// Code 22 is EINVAL, which other failures can carry as well; the message is what identifies the
// NUL refusal.
void expect_nul_error(const WtResult<void>& r) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, 22);
  EXPECT_EQ(r.error().message, kNulMessage);
}

TEST(WtConnectionOpen, InteriorNulIsRefusedBeforeWiredTigerIsCalled) {
  testing::TempDir home;
  // Were the texts passed on, WiredTiger would read them up to the NUL and
  // create a database in `home`.
  const std::string bad_home = home.path() + "\0/elsewhere"s;
  // A bad home, a bad configuration and both together must give the same error. The s suffix
  // matters: a plain literal turned into a string would end at the NUL, and nothing bad would be
  // passed.
  for (auto [h, c] : {std::pair{bad_home, "create"s}, std::pair{home.path(), "create\0,bogus"s},
                      std::pair{bad_home, "create\0,bogus"s}}) {
    auto conn = WtConnection::open(h, c);
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error(), WtError::interior_nul());
  }
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST(WtConnectionOpen, FailureCarriesWiredTigersCode) {
  auto conn = WtConnection::open("/nonexistent/orvandel/home", "create");
  ASSERT_FALSE(conn.has_value());
  EXPECT_NE(conn.error().code, 0);
  EXPECT_FALSE(conn.error().message.empty());
}

TEST_F(WtBinding, InteriorNulInSessionTextsIsTheArgumentError) {
  expect_nul_error(session_->create("table:a\0b"s, "key_format=S,value_format=u"));
  expect_nul_error(session_->create("table:ab", "key_format=S\0,value_format=u"s));
  // Opening a cursor yields a WtResult<WtCursor>, which expect_nul_error does not accept, so the
  // error is compared directly.
  auto cursor = session_->open_cursor("table:a\0b"s);
  ASSERT_FALSE(cursor.has_value());
  EXPECT_EQ(cursor.error(), WtError::interior_nul());
  expect_nul_error(session_->begin_transaction("isolation=snapshot\0"s));
  // Nothing was created under the truncated name.
  EXPECT_EQ(session_->open_cursor("table:a").error().code, 2);  // ENOENT
}

TEST_F(WtBinding, InteriorNulInAStringKeyColumnLeavesTheKeyAsItWas) {
  WtCursor c = table("t", "SS", "u");
  ASSERT_TRUE(c.set_key_ss("db", "coll").has_value());
  c.set_value_u("v");
  ASSERT_TRUE(c.insert().has_value());

  // Sets a good key first, so there is something for the refused setters below to leave untouched.
  ASSERT_TRUE(c.set_key_ss("db", "coll").has_value());
  expect_nul_error(c.set_key_ss("db", "co\0ll"s));
  expect_nul_error(c.set_key_ss("d\0b"s, "coll"));
  // Neither kept copy may change, whether the NUL was in the first column or the second. The
  // search below then shows that the key inside WiredTiger is unchanged too, since it finds the
  // stored row.
  EXPECT_EQ(c.kept_key_strings(), (std::vector<std::string>{"db", "coll"}));
  ASSERT_TRUE(c.search().has_value());  // still the earlier key
  EXPECT_EQ(c.get_value_u().value(), "v");

  WtCursor s = table("s", "S", "u");
  expect_nul_error(s.set_key_s("\0"s));
  WtCursor q = table("q", "SSq", "u");
  expect_nul_error(q.set_key_ssq("a", "\0"s, 1));
  WtCursor sss = table("sss", "SSS", "u");
  expect_nul_error(sss.set_key_sss("a", "b", "c\0"s));
  WtCursor ssu = table("ssu", "SSu", "u");
  // The last column is of format u and may hold a NUL; the refusal comes from the one in the first
  // string column.
  expect_nul_error(ssu.set_key_ssu("a\0"s, "b", "bytes may hold \0"s));
  WtCursor sssu = table("sssu", "SSSu", "u");
  expect_nul_error(sssu.set_key_sssu("a", "b", "\0c"s, "x"));
}

TEST_F(WtBinding, EveryLayoutRoundTrips) {
  // A leading NUL and a 0xFF byte: code that took this for a C string would see nothing, and code
  // that decoded it as text would change it.
  const std::string bytes = "\0\xFF\x01 bytes"s;
  {
    WtCursor c = table("q", "q", "u");
    c.set_key_q(-42);
    c.set_value_u(bytes);
    ASSERT_TRUE(c.insert().has_value());
    // Resetting drops the position and next then loads the first row, so the getters read what the
    // table holds, not the key that was just set. The other layouts repeat this pattern.
    ASSERT_TRUE(c.reset().has_value());
    ASSERT_TRUE(c.next().value());
    EXPECT_EQ(c.get_key_q().value(), -42);
    EXPECT_EQ(c.get_value_u().value(), bytes);
  }
  {
    WtCursor c = table("ss", "SS", "u");
    ASSERT_TRUE(c.set_key_ss("db", "coll").has_value());
    c.set_value_u("v");
    ASSERT_TRUE(c.insert().has_value());
    ASSERT_TRUE(c.reset().has_value());
    ASSERT_TRUE(c.next().value());
    EXPECT_EQ(c.get_key_ss().value(), std::tuple("db"s, "coll"s));
  }
  {
    WtCursor c = table("ssq", "SSq", "u");
    // The integer columns get their extreme values, INT64_MIN here and INT64_MAX as a value
    // further down, to catch any narrowing on the way.
    ASSERT_TRUE(c.set_key_ssq("db", "coll", INT64_MIN).has_value());
    c.set_value_u("v");
    ASSERT_TRUE(c.insert().has_value());
    ASSERT_TRUE(c.reset().has_value());
    ASSERT_TRUE(c.next().value());
    EXPECT_EQ(c.get_key_ssq().value(), std::tuple("db"s, "coll"s, INT64_MIN));
  }
  {
    WtCursor c = table("sss", "SSS", "u");
    ASSERT_TRUE(c.set_key_sss("db", "coll", "a_1").has_value());
    c.set_value_u("v");
    ASSERT_TRUE(c.insert().has_value());
    ASSERT_TRUE(c.reset().has_value());
    ASSERT_TRUE(c.next().value());
    EXPECT_EQ(c.get_key_sss().value(), std::tuple("db"s, "coll"s, "a_1"s));
  }
  {
    // The value here is an integer column, so this layout goes through set_value_q and
    // get_value_q.
    WtCursor c = table("ssu", "SSu", "q");
    ASSERT_TRUE(c.set_key_ssu("db", "coll", bytes).has_value());
    c.set_value_q(INT64_MAX);
    ASSERT_TRUE(c.insert().has_value());
    ASSERT_TRUE(c.reset().has_value());
    ASSERT_TRUE(c.next().value());
    EXPECT_EQ(c.get_key_ssu().value(), std::tuple("db"s, "coll"s, bytes));
    EXPECT_EQ(c.get_value_q().value(), INT64_MAX);
  }
  {
    WtCursor c = table("sssu", "SSSu", "u");
    ASSERT_TRUE(c.set_key_sssu("db", "coll", "a_1", bytes).has_value());
    c.set_value_u(bytes);
    ASSERT_TRUE(c.insert().has_value());
    ASSERT_TRUE(c.reset().has_value());
    ASSERT_TRUE(c.next().value());
    EXPECT_EQ(c.get_key_sssu().value(), std::tuple("db"s, "coll"s, "a_1"s, bytes));
    EXPECT_EQ(c.get_value_u().value(), bytes);
  }
  {
    WtCursor c = table("s", "S", "u");
    ASSERT_TRUE(c.set_key_s("state").has_value());
    c.set_value_u(bytes);
    ASSERT_TRUE(c.insert().has_value());
    ASSERT_TRUE(c.reset().has_value());
    ASSERT_TRUE(c.set_key_s("state").has_value());
    ASSERT_TRUE(c.search().has_value());
    EXPECT_EQ(c.get_value_u().value(), bytes);
  }
}

TEST_F(WtBinding, MetadataValueIsTheTablesConfiguration) {
  { WtCursor t = table("m", "SS", "u"); }
  // "metadata:" is WiredTiger's built-in table, keyed by an object's URI with its configuration as
  // a string value, hence the single-string key and the string getter.
  auto meta = session_->open_cursor("metadata:");
  ASSERT_TRUE(meta.has_value()) << meta.error().display();
  ASSERT_TRUE(meta->set_key_s("table:m").has_value());
  ASSERT_TRUE(meta->search().has_value());
  const std::string config = meta->get_value_s().value();
  // Looks for a fragment, because the configuration lists many more settings than the one given at
  // creation.
  EXPECT_NE(config.find("key_format=SS"), std::string::npos) << config;
}

TEST_F(WtBinding, ZeroLengthByteColumnsRoundTripAsEmpty) {
  WtCursor c = table("z", "SSu", "u");
  ASSERT_TRUE(c.set_key_ssu("db", "", "").has_value());
  c.set_value_u("");
  ASSERT_TRUE(c.insert().has_value());
  ASSERT_TRUE(c.reset().has_value());
  ASSERT_TRUE(c.next().value());
  // An empty string column and an empty byte column stand side by side in the key. Both must come
  // back empty, and neither may shift or swallow the other.
  EXPECT_EQ(c.get_key_ssu().value(), std::tuple("db"s, ""s, ""s));
  EXPECT_EQ(c.get_value_u().value(), "");
}

TEST_F(WtBinding, InvalidUtf8StringColumnReadsBackWithReplacementCharacters) {
  WtCursor c = table("u8", "SS", "u");
  // 0xFF cannot occur in UTF-8, and E2 82 begins a three-byte sequence that the x cuts short. Each
  // fault reads back as one U+FFFD, bytes EF BF BD, so the two bytes of the cut sequence give a
  // single replacement.
  ASSERT_TRUE(c.set_key_ss("ok\xFF", "\xE2\x82" "x").has_value());
  c.set_value_u("v");
  ASSERT_TRUE(c.insert().has_value());
  ASSERT_TRUE(c.reset().has_value());
  ASSERT_TRUE(c.next().value());
  EXPECT_EQ(c.get_key_ss().value(), std::tuple("ok\xEF\xBF\xBD"s, "\xEF\xBF\xBDx"s));
}

TEST_F(WtBinding, MovementOnAnEmptyTableIsFalseAndMissingKeysAreNotFound) {
  WtCursor c = table("e", "q", "u");
  // Running off the end is an ordinary false, not an error; loops of the form while
  // (next().value()) depend on this.
  EXPECT_EQ(c.next(), WtResult<bool>(false));
  ASSERT_TRUE(c.reset().has_value());
  EXPECT_EQ(c.prev(), WtResult<bool>(false));

  c.set_key_q(7);
  auto searched = c.search();
  ASSERT_FALSE(searched.has_value());
  EXPECT_EQ(searched.error().code, kNotFound);
  EXPECT_EQ(searched.error().display(), "WiredTiger error -31803: WT_NOTFOUND: item not found");

  c.set_key_q(7);
  // A near search settles for a neighbouring row, so it reports not found here because the table
  // has no row at all.
  auto near = c.search_near();
  ASSERT_FALSE(near.has_value());
  EXPECT_EQ(near.error().code, kNotFound);
}

TEST_F(WtBinding, MovementWalksTheRowsBothWays) {
  WtCursor c = table("walk", "q", "u");
  // Inserted out of order; the walk below follows key order, not insertion order.
  for (std::int64_t k : {3, 1, 2}) {
    c.set_key_q(k);
    c.set_value_u(std::to_string(k));
    ASSERT_TRUE(c.insert().has_value());
  }
  ASSERT_TRUE(c.reset().has_value());
  std::vector<std::int64_t> seen;
  while (c.next().value()) seen.push_back(c.get_key_q().value());
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));
  // The first walk has run off the end. After a reset, prev starts from the last row.
  ASSERT_TRUE(c.reset().has_value());
  seen.clear();
  while (c.prev().value()) seen.push_back(c.get_key_q().value());
  EXPECT_EQ(seen, (std::vector<std::int64_t>{3, 2, 1}));
}

TEST_F(WtBinding, SearchNearTellsWhereTheCursorLanded) {
  WtCursor c = table("near", "q", "u");
  for (std::int64_t k : {10, 20}) {
    c.set_key_q(k);
    c.set_value_u("v");
    ASSERT_TRUE(c.insert().has_value());
  }
  c.set_key_q(10);
  // The result tells how the row found compares with the key asked for: 0 for an exact match,
  // negative when the row is smaller, positive when it is larger.
  EXPECT_EQ(c.search_near(), WtResult<int>(0));
  c.set_key_q(15);
  auto mid = c.search_near();
  ASSERT_TRUE(mid.has_value());
  // For 15 WiredTiger may stop at either neighbour, so the test accepts both and checks that sign
  // and row agree: negative with 10, positive with 20.
  EXPECT_EQ(c.get_key_q().value(), *mid < 0 ? 10 : 20);
  EXPECT_NE(*mid, 0);
  // Outside the range there is one neighbour to land on: 25 must give 20 with a negative result,
  // and 5 must give 10 with a positive one.
  c.set_key_q(25);
  auto above = c.search_near();
  ASSERT_TRUE(above.has_value());
  EXPECT_LT(*above, 0);
  EXPECT_EQ(c.get_key_q().value(), 20);
  c.set_key_q(5);
  auto below = c.search_near();
  ASSERT_TRUE(below.has_value());
  EXPECT_GT(*below, 0);
  EXPECT_EQ(c.get_key_q().value(), 10);
}

TEST_F(WtBinding, InsertWithOverwriteFalseRefusesAnExistingKeyAndKeepsTheRow) {
  {
    WtCursor c = table("dup", "SSq", "u");
    ASSERT_TRUE(c.set_key_ssq("db", "c", 1).has_value());
    c.set_value_u("first");
    ASSERT_TRUE(c.insert().has_value());
  }
  // WiredTiger cursors overwrite by default, so refusing an existing key has to be asked for when
  // the cursor is opened.
  auto strict = session_->open_cursor("table:dup", "overwrite=false");
  ASSERT_TRUE(strict.has_value());
  ASSERT_TRUE(strict->set_key_ssq("db", "c", 1).has_value());
  strict->set_value_u("second");
  auto refused = strict->insert();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, kDuplicateKey);
  EXPECT_EQ(refused.error().message, "WT_DUPLICATE_KEY: attempt to insert an existing key");

  auto plain = session_->open_cursor("table:dup");
  ASSERT_TRUE(plain->set_key_ssq("db", "c", 1).has_value());
  // Read through another cursor, so the answer comes from the table and not from the "second"
  // still set on the strict one.
  ASSERT_TRUE(plain->search().has_value());
  EXPECT_EQ(plain->get_value_u().value(), "first");

  // Without the configuration an insert replaces the row.
  ASSERT_TRUE(plain->set_key_ssq("db", "c", 1).has_value());
  plain->set_value_u("third");
  ASSERT_TRUE(plain->insert().has_value());
  ASSERT_TRUE(plain->set_key_ssq("db", "c", 1).has_value());
  ASSERT_TRUE(plain->search().has_value());
  EXPECT_EQ(plain->get_value_u().value(), "third");
}

TEST_F(WtBinding, UpdateAndRemove) {
  WtCursor c = table("ur", "q", "u");
  c.set_key_q(1);
  c.set_value_u("a");
  ASSERT_TRUE(c.insert().has_value());
  // An insert leaves the cursor without a key, so the key is set again before the update.
  c.set_key_q(1);
  c.set_value_u("b");
  ASSERT_TRUE(c.update().has_value());
  c.set_key_q(1);
  ASSERT_TRUE(c.search().has_value());
  EXPECT_EQ(c.get_value_u().value(), "b");
  c.set_key_q(1);
  ASSERT_TRUE(c.remove().has_value());
  c.set_key_q(1);
  EXPECT_EQ(c.search().error().code, kNotFound);
  // Removing an absent key: a default cursor (overwrite=true) reports
  // success; only an "overwrite=false" cursor reports kNotFound. Callers that
  // need to know whether the row was there search first.
  c.set_key_q(1);
  EXPECT_TRUE(c.remove().has_value());
  auto strict = session_->open_cursor("table:ur", "overwrite=false");
  ASSERT_TRUE(strict.has_value());
  strict->set_key_q(1);
  auto absent = strict->remove();
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().code, kNotFound);
}

// A search that found a row leaves the cursor positioned, its value pointing
// into the row's in-memory update. A walk over many removed rows marks the
// page for eviction at its next release; a checkpoint makes the page clean,
// so that release frees it, updates and all. A positioned remove releases the
// page before it searches again: nothing may then read the value it pointed
// at (the sanitizer build catches such a read). By value format.
class PositionedRemove : public WtBinding, public ::testing::WithParamInterface<const char*> {
 protected:
  bool bytes() const { return std::string_view(GetParam()) == "u"; }
  // One fixed value for each format lets expect_value check a row without knowing its key.
  void set_value(WtCursor& c) {
    if (bytes()) {
      c.set_value_u(std::string(31, 'v'));
    } else {
      c.set_value_q(42);
    }
  }
  void expect_value(const WtCursor& c) {
    if (bytes()) {
      EXPECT_EQ(c.get_value_u().value(), std::string(31, 'v'));
    } else {
      EXPECT_EQ(c.get_value_q().value(), 42);
    }
  }
};

TEST_P(PositionedRemove, OnAPageMarkedForEvictionReadsNothingFreed) {
  WtCursor c = table("marked", "q", GetParam());
  for (std::int64_t round = 0; round < 3; ++round) {
    // Each round has a range of its own: 0 to 1999, then 10000 to 11999, then 20000 to 21999. The
    // first 1800 keys of a range are removed, which leaves the 200 counted below.
    const std::int64_t first = 10000 * round;
    for (std::int64_t key = first; key < first + 2000; ++key) {
      c.set_key_q(key);
      set_value(c);
      ASSERT_TRUE(c.insert().has_value());
    }
    for (std::int64_t key = first; key < first + 1800; ++key) {
      // The reset drops any position, so these removals start from a bare key; the positioned kind
      // under test comes in the last loop.
      ASSERT_TRUE(c.reset().has_value());
      c.set_key_q(key);
      ASSERT_TRUE(c.remove().has_value());
    }
    ASSERT_TRUE(c.reset().has_value());
    // Comes after the mass removal and before the walk: the page is clean by the time the walk
    // passes its 1800 removed rows and marks it.
    ASSERT_TRUE(session_->checkpoint().has_value());
    std::vector<std::int64_t> live;
    while (c.next().value()) live.push_back(c.get_key_q().value());
    ASSERT_EQ(live.size(), 200u);
    for (std::int64_t key : live) {
      ASSERT_TRUE(c.reset().has_value());
      c.set_key_q(key);
      // The search is what positions the cursor. Without it the remove below would start from a
      // bare key and miss the case under test.
      ASSERT_TRUE(c.search().has_value());
      expect_value(c);
      ASSERT_TRUE(c.remove().has_value());
    }
    ASSERT_TRUE(c.reset().has_value());
    // The round ends with an empty table, so the next round's count of 200 holds none of this
    // round's rows.
    EXPECT_FALSE(c.next().value());
  }
}

INSTANTIATE_TEST_SUITE_P(ValueFormat, PositionedRemove, ::testing::Values("u", "q"));

// A raw cursor reads and writes keys as WiredTiger packs them (a string
// column is its bytes and a NUL) and values as bytes, whatever the formats;
// a remove through it works on a table whose values are integers.
TEST_F(WtBinding, ARawCursorMovesPackedKeysAndBytes) {
  WtCursor typed = table("raw", "SSq", "q");
  ASSERT_TRUE(typed.set_key_ssq("db", "c", 5).has_value());
  typed.set_value_q(7);
  ASSERT_TRUE(typed.insert().has_value());
  auto raw = session_->open_cursor("table:raw", "raw");
  ASSERT_TRUE(raw.has_value());
  ASSERT_TRUE(raw->next().value());
  const std::string key = raw->get_key_raw().value();
  // The two string columns with their NULs take five bytes, "db\0c\0", so key.substr(5) below is
  // the packed integer 5 by itself.
  ASSERT_TRUE(key.starts_with("db\0c\0"s));
  const std::string value = raw->get_value_u().value();

  // The same key under another first column, the value copied as bytes.
  raw->set_key_raw("dx\0c\0"s + key.substr(5));
  // These bytes are the packed form of 7; the typed cursor must read 7 from the copied row.
  raw->set_value_u(value);
  ASSERT_TRUE(raw->insert().has_value());
  ASSERT_TRUE(typed.set_key_ssq("dx", "c", 5).has_value());
  ASSERT_TRUE(typed.search().has_value());
  EXPECT_EQ(typed.get_value_q().value(), 7);

  ASSERT_TRUE(raw->reset().has_value());
  // Goes back to the original key, so the remove hits the row under "db" and leaves the copy under
  // "dx".
  raw->set_key_raw(key);
  ASSERT_TRUE(raw->search().has_value());
  ASSERT_TRUE(raw->remove().has_value());
  ASSERT_TRUE(typed.reset().has_value());
  ASSERT_TRUE(typed.set_key_ssq("db", "c", 5).has_value());
  EXPECT_EQ(typed.search().error().code, kNotFound);
}

// A raw key's integer column packs and reads back as WiredTiger packs it,
// across the boundaries of its forms, negative numbers included; bytes that
// are not one packed integer are refused.
TEST_F(WtBinding, RawKeysIntegerColumnUnpacksAsPacked) {
  WtCursor c = table("ints", "q", "u");
  // The values sit on both sides of each change of form. One byte covers -64 to 63 and two bytes
  // cover -8256 to 8255; past that, the length grows with the distance from the limit, so 8256 +
  // 255 and 8256 + 256 lie on either side of the step from one to two bytes of distance.
  for (std::int64_t value :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{63}, std::int64_t{64}, std::int64_t{8255},
        std::int64_t{8256}, std::int64_t{8257}, std::int64_t{8256 + 255}, std::int64_t{8256 + 256},
        std::int64_t{1} << 32, (std::int64_t{1} << 56) + 8255, (std::int64_t{1} << 56) + 8256,
        std::numeric_limits<std::int64_t>::max(), std::int64_t{-1}, std::int64_t{-64},
        std::int64_t{-65}, std::int64_t{-8256}, std::int64_t{-8257},
        std::numeric_limits<std::int64_t>::min()}) {
    std::array<char, 16> packed{};
    std::size_t size = 0;
    // WiredTiger's own packing serves as the reference. The size is asked for separately because
    // it says how much of the 16-byte buffer is in use.
    ASSERT_EQ(wiredtiger_struct_size(nullptr, &size, "q", value), 0);
    ASSERT_EQ(wiredtiger_struct_pack(nullptr, packed.data(), packed.size(), "q", value), 0);
    EXPECT_EQ(c.unpack_int(std::string_view(packed.data(), size)).value(), value) << value;
    // Starts with text, so the check also covers that the packed integer is added after what the
    // string already holds.
    std::string appended = "key";
    WtCursor::append_packed_int(appended, value);
    EXPECT_EQ(appended, "key" + std::string(packed.data(), size)) << value;
  }
  // An empty view holds no packed integer and must give an error, not 0.
  EXPECT_FALSE(c.unpack_int("").has_value());
}

TEST_F(WtBinding, KeyStringsStayAliveUntilTheNextStringKey) {
  WtCursor c = table("kept", "q", "u");
  EXPECT_TRUE(c.kept_key_strings().empty());
  // The setters keep their copies whatever the table's layout; only the
  // string-column setters replace them.
  ASSERT_TRUE(c.set_key_ss("one", "two").has_value());
  // This layout has no string column. The setter changes the key WiredTiger uses but must leave
  // the two kept strings alone.
  c.set_key_q(5);
  EXPECT_EQ(c.kept_key_strings(), (std::vector<std::string>{"one", "two"}));
  c.set_value_u("v");
  ASSERT_TRUE(c.insert().has_value());  // the integer key is the one in use
  c.set_key_q(5);
  ASSERT_TRUE(c.search().has_value());
  EXPECT_EQ(c.kept_key_strings(), (std::vector<std::string>{"one", "two"}));
  ASSERT_TRUE(c.set_key_s("three").has_value());
  // One string replaces both earlier copies, so the list shrinks from two to one.
  EXPECT_EQ(c.kept_key_strings(), (std::vector<std::string>{"three"}));
}

// The in-place getters see the bytes the copying ones copy, undecoded; a
// repeated key reuses the copies WiredTiger already points at.
TEST_F(WtBinding, ViewsReadTheRowInPlace) {
  const std::string bytes = "\0\xFF\x01 bytes"s;
  WtCursor q = table("views_q", "SSq", "u");
  for (std::int64_t id : {7, 8}) {
    // Both rows share their string columns and differ in the id alone, which is the case where the
    // copies can be reused.
    ASSERT_TRUE(q.set_key_ssq("db", "coll\xC3\xA9", id).has_value());
    q.set_value_u(bytes + std::to_string(id));
    ASSERT_TRUE(q.insert().has_value());
  }
  // The address is remembered, not the text: comparing strings would also pass if the copy had
  // been made anew at another place.
  const char* kept_text = q.kept_key_strings()[0].c_str();
  ASSERT_TRUE(q.set_key_ssq("db", "coll\xC3\xA9", 8).has_value());
  EXPECT_EQ(q.kept_key_strings()[0].c_str(), kept_text);
  ASSERT_TRUE(q.search().has_value());
  // The views refer to memory held for the cursor's current row, so they have to be used before
  // the cursor moves on.
  const auto [db, coll, id] = q.get_key_ssq_view().value();
  EXPECT_EQ(db, "db");
  EXPECT_EQ(coll, "coll\xC3\xA9");
  EXPECT_EQ(id, 8);
  EXPECT_EQ(q.get_value_u_view().value(), bytes + "8");
  EXPECT_EQ(q.get_value_u_view().value(), q.get_value_u().value());

  WtCursor entries = table("views_sssu", "SSSu", "u");
  ASSERT_TRUE(entries.set_key_sssu("db", "coll", "index", bytes).has_value());
  entries.set_value_u("");
  ASSERT_TRUE(entries.insert().has_value());
  ASSERT_TRUE(entries.reset().has_value());
  ASSERT_TRUE(entries.next().value());
  const auto [e_db, e_coll, e_index, e_key] = entries.get_key_sssu_view().value();
  // The views are copied into strings so that the tuple has the same type as the one from the
  // copying getter.
  EXPECT_EQ(std::tuple(std::string(e_db), std::string(e_coll), std::string(e_index),
                       std::string(e_key)),
            entries.get_key_sssu().value());
  EXPECT_EQ(e_key, bytes);
  EXPECT_EQ(entries.get_value_u_view().value(), "");
}

TEST_F(WtBinding, SingleColumnKeysAndValuesSurviveTheCallersBuffers) {
  // WiredTiger reads a lone string key or byte value only when the next
  // operation runs, after the caller's buffers are gone.
  WtCursor c = table("alive", "S", "u");
  {
    // A string of 100 characters keeps its text on the heap, and assigning another 100 reuses that
    // memory. A cursor that had kept a pointer to the caller's buffers would therefore insert the
    // X and Y text.
    std::string key(100, 'k');
    std::string value(100, 'v');
    ASSERT_TRUE(c.set_key_s(key).has_value());
    c.set_value_u(value);
    key.assign(100, 'X');
    value.assign(100, 'Y');
  }
  ASSERT_TRUE(c.insert().has_value());
  ASSERT_TRUE(c.set_key_s(std::string(100, 'k')).has_value());
  ASSERT_TRUE(c.search().has_value());
  EXPECT_EQ(c.get_value_u().value(), std::string(100, 'v'));
  // A moved cursor keeps its copies valid too.
  ASSERT_TRUE(c.set_key_s(std::string(3, 's')).has_value());
  c.set_value_u("short");
  // Strings this short usually live inside the string object itself, so moving the cursor can
  // change their address. A pointer handed to WiredTiger before the move would then be stale when
  // the insert runs.
  WtCursor moved = std::move(c);
  ASSERT_TRUE(moved.insert().has_value());
  ASSERT_TRUE(moved.set_key_s("sss").has_value());
  ASSERT_TRUE(moved.search().has_value());
  EXPECT_EQ(moved.get_value_u().value(), "short");
}

TEST_F(WtBinding, ConflictingWritersGetRollbackAtTheSecondWriter) {
  { WtCursor t = table("conflict", "q", "u"); }
  // A WiredTiger session runs one transaction at a time, so two competing writers need two
  // sessions.
  auto other = conn_->open_session();
  ASSERT_TRUE(other.has_value());
  auto c1 = session_->open_cursor("table:conflict");
  auto c2 = other->open_cursor("table:conflict");
  ASSERT_TRUE(c1.has_value() && c2.has_value());

  ASSERT_TRUE(session_->begin_transaction().has_value());
  ASSERT_TRUE(other->begin_transaction().has_value());
  c1->set_key_q(1);
  c1->set_value_u("first");
  ASSERT_TRUE(c1->insert().has_value());
  c2->set_key_q(1);
  c2->set_value_u("second");
  // The first writer has not committed yet. The conflict appears at this insert, not later at a
  // commit.
  auto conflict = c2->insert();
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error().code, kRollback);
  EXPECT_EQ(conflict.error().message, "WT_ROLLBACK: conflict between concurrent operations");
  // A plain write conflict carries the same kRollback code as a transaction the cache could not
  // hold, so this call has to tell the two apart.
  EXPECT_FALSE(other->transaction_failed_for_cache());
  // After a rollback error the transaction cannot be committed; it has to be rolled back before
  // its session can go on.
  ASSERT_TRUE(other->rollback_transaction().has_value());
  ASSERT_TRUE(session_->commit_transaction().has_value());

  // The losing session, now outside a transaction, must see the row the winner committed.
  c2->set_key_q(1);
  ASSERT_TRUE(c2->search().has_value());
  EXPECT_EQ(c2->get_value_u().value(), "first");
}

TEST(WtCacheFull, ATransactionTheCacheCannotHoldFailsForTheCache) {
  testing::TempDir home;
  auto conn = WtConnection::open(home.path(), "create,cache_size=8MB");
  ASSERT_TRUE(conn.has_value()) << conn.error().display();
  auto session = conn->open_session();
  ASSERT_TRUE(session.has_value());
  ASSERT_TRUE(session->create("table:big", "key_format=q,value_format=u").has_value());
  {
    auto cursor = session->open_cursor("table:big");
    ASSERT_TRUE(cursor.has_value());
    ASSERT_TRUE(session->begin_transaction().has_value());
    const std::string value(200, 'x');
    // Far more than 8 MB: WiredTiger gives up on this transaction long before.
    WtResult<void> written;
    // A million values of 200 bytes would be 200 MB against a cache of 8 MB. The loop ends at the
    // first insert that fails, and the row count is there to stop it if none does.
    for (std::int64_t key = 0; key < 1000000 && written; ++key) {
      cursor->set_key_q(key);
      cursor->set_value_u(value);
      written = cursor->insert();
    }
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, kRollback);
    ::testing::internal::CaptureStderr();
    // Asked while the failed transaction is still open, because that transaction is what the call
    // judges; the rollback comes afterwards.
    EXPECT_TRUE(session->transaction_failed_for_cache());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // the probe's refusal is not printed
    ASSERT_TRUE(session->rollback_transaction().has_value());
  }
  auto cursor = session->open_cursor("table:big");
  ASSERT_TRUE(cursor.has_value());
  // The inserts before the failure had reported success, yet the rollback must leave the table
  // empty.
  EXPECT_FALSE(cursor->next().value());
}

TEST_F(WtBinding, ATransactionThatHasNotFailedDidNotFailForTheCache) {
  { WtCursor t = table("fine", "q", "u"); }
  auto cursor = session_->open_cursor("table:fine");
  ASSERT_TRUE(session_->begin_transaction().has_value());
  cursor->set_key_q(1);
  cursor->set_value_u("v");
  ASSERT_TRUE(cursor->insert().has_value());
  // Asking must not harm a healthy transaction: the rollback on the next line still has to
  // succeed.
  EXPECT_FALSE(session_->transaction_failed_for_cache());
  ASSERT_TRUE(session_->rollback_transaction().has_value());
  cursor->set_key_q(1);
  EXPECT_EQ(cursor->search().error().code, kNotFound);
}

TEST_F(WtBinding, SnapshotIsolationHidesLaterCommits) {
  { WtCursor t = table("snap", "q", "u"); }
  auto other = conn_->open_session();
  ASSERT_TRUE(other.has_value());
  auto reader = other->open_cursor("table:snap");
  // Inside a transaction the reader keeps one snapshot; without one, each search could see the
  // latest commits.
  ASSERT_TRUE(other->begin_transaction().has_value());
  reader->set_key_q(1);
  EXPECT_EQ(reader->search().error().code, kNotFound);  // snapshot taken here

  auto writer = session_->open_cursor("table:snap");
  writer->set_key_q(1);
  writer->set_value_u("v");
  ASSERT_TRUE(writer->insert().has_value());  // commits by itself

  reader->set_key_q(1);
  // The row is committed by now, but after the reader's snapshot was taken, so the same search
  // must miss it again.
  EXPECT_EQ(reader->search().error().code, kNotFound);
  ASSERT_TRUE(other->rollback_transaction().has_value());
}

TEST_F(WtBinding, TransactionsCommitRollBackAndCloseRollsBack) {
  { WtCursor t = table("tx", "q", "u"); }
  // Opens a cursor for each call and drops it on return, so none is left open when the caller ends
  // the transaction or lets the session go.
  auto write = [&](WtSession& s, std::int64_t key) {
    auto c = s.open_cursor("table:tx");
    ASSERT_TRUE(c.has_value());
    c->set_key_q(key);
    c->set_value_u("v");
    ASSERT_TRUE(c->insert().has_value());
  };
  ASSERT_TRUE(session_->begin_transaction().has_value());
  write(*session_, 1);
  ASSERT_TRUE(session_->commit_transaction().has_value());

  ASSERT_TRUE(session_->begin_transaction().has_value());
  write(*session_, 2);
  ASSERT_TRUE(session_->rollback_transaction().has_value());

  {
    auto doomed = conn_->open_session();
    ASSERT_TRUE(doomed.has_value());
    ASSERT_TRUE(doomed->begin_transaction().has_value());
    write(*doomed, 3);
  }  // released with the transaction open

  auto c = session_->open_cursor("table:tx");
  std::vector<std::int64_t> keys;
  while (c->next().value()) keys.push_back(c->get_key_q().value());
  // Of the keys 1, 2 and 3 just the first was committed; 2 was rolled back, and 3 went with its
  // session.
  EXPECT_EQ(keys, (std::vector<std::int64_t>{1}));
}

// The guard: what it leaves committed over its ways of ending.
TEST_F(WtBinding, TransactionGuardRollsBackUnlessCommitted) {
  { WtCursor t = table("guard", "q", "u"); }
  auto c = session_->open_cursor("table:guard");
  ASSERT_TRUE(c.has_value());
  // Writes through the outer cursor, which outlives every guard below; each row belongs to
  // whatever transaction session_ has open at the time.
  auto write = [&](std::int64_t key) {
    c->set_key_q(key);
    c->set_value_u("v");
    ASSERT_TRUE(c->insert().has_value());
  };
  {
    auto txn = WtTransaction::begin(*session_);
    ASSERT_TRUE(txn.has_value()) << txn.error().display();
    write(1);
    ASSERT_TRUE(txn->commit().has_value());
    EXPECT_FALSE(session_->in_transaction());
    EXPECT_EQ(txn->commit().error().code, kInvalidArgument);  // nothing left to commit
  }
  {
    auto txn = WtTransaction::begin(*session_);
    ASSERT_TRUE(txn.has_value());
    write(2);
  }  // left without a commit
  EXPECT_FALSE(session_->in_transaction());
  {
    // Declared outside the inner block, so the new guard is still alive when the one it was moved
    // from is destroyed.
    std::optional<WtTransaction> moved;
    {
      auto txn = WtTransaction::begin(*session_);
      ASSERT_TRUE(txn.has_value());
      moved.emplace(std::move(*txn));
    }  // the moved-from guard must not end the transaction
    EXPECT_TRUE(session_->in_transaction());
    write(3);
    ASSERT_TRUE(moved->commit().has_value());
  }
  {
    auto txn = WtTransaction::begin(*session_);
    ASSERT_TRUE(txn.has_value());
    write(4);
    // The destructor still runs at the end of the block and must cope with a transaction that has
    // already ended.
    txn->rollback();
    EXPECT_FALSE(session_->in_transaction());
  }
  ASSERT_TRUE(c->reset().has_value());
  std::vector<std::int64_t> keys;
  while (c->next().value()) keys.push_back(c->get_key_q().value());
  // Key 2 was lost with its uncommitted guard and key 4 by the explicit rollback; 3, written after
  // the move, was committed through the new guard.
  EXPECT_EQ(keys, (std::vector<std::int64_t>{1, 3}));
}

TEST_F(WtBinding, ThreadsShareTheConnectionWithASessionEach) {
  { WtCursor t = table("threads", "q", "u"); }
  constexpr int kThreads = 4;
  constexpr int kRows = 50;
  std::vector<std::thread> threads;
  // One slot for each thread, so no two threads touch the same element and no lock is needed. The
  // counts are read after the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // The shared pointer is copied into the thread. The session is opened inside it, since
    // WiredTiger sessions must not be used by several threads at once.
    threads.emplace_back([conn = conn_, t, &failures] {
      auto session = conn->open_session();
      if (!session) return void(++failures[t]);
      auto c = session->open_cursor("table:threads");
      if (!c) return void(++failures[t]);
      for (int i = 0; i < kRows; ++i) {
        if (!session->begin_transaction()) ++failures[t];
        // Gives each thread its own range, thread 0 the keys 0 to 49 and thread 3 the keys 150 to
        // 199, so the transactions cannot conflict and any failure counts.
        c->set_key_q(t * kRows + i);
        c->set_value_u(std::to_string(t));
        if (!c->insert()) ++failures[t];
        if (!session->commit_transaction()) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  auto c = session_->open_cursor("table:threads");
  int rows = 0;
  while (c->next().value()) ++rows;
  EXPECT_EQ(rows, kThreads * kRows);
}

// On a connection that refuses them, each kind of cursor write outside a
// transaction fails before WiredTiger is called, and leaves the table as it
// was; inside one, the same writes go through. A session opened before the
// switch keeps writing as WiredTiger lets it.
TEST_F(WtBinding, WritesOutsideATransactionAreRefusedWhenTheConnectionSaysSo) {
  WtCursor c = table("guarded", "q", "u");
  c.set_key_q(1);
  c.set_value_u("kept");
  ASSERT_TRUE(c.insert().has_value());  // this session predates the switch
  // Applies to sessions opened from here on, which is why the test opens a second one before
  // trying the refused writes.
  conn_->refuse_writes_outside_transactions();
  auto opened = conn_->open_session();
  ASSERT_TRUE(opened.has_value());
  WtSession& session = *opened;
  auto cursor = session.open_cursor("table:guarded");
  ASSERT_TRUE(cursor.has_value());
  struct Write {
    const char* name;
    // A pointer to member, so that one loop body can try all three kinds of write.
    WtResult<void> (WtCursor::*call)();
  };
  for (const Write& write : {Write{"insert", &WtCursor::insert}, Write{"update", &WtCursor::update},
                             Write{"remove", &WtCursor::remove}}) {
    SCOPED_TRACE(write.name);
    // Key 1 exists, so any of the three writes would show if it got through: insert and update
    // would change the value, and remove would delete the row.
    cursor->set_key_q(1);
    cursor->set_value_u("changed");
    auto refused = (*cursor.*write.call)();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), WtError::outside_transaction());
    cursor->set_key_q(1);
    ASSERT_TRUE(cursor->search().has_value());
    EXPECT_EQ(cursor->get_value_u().value(), "kept");
    ASSERT_TRUE(cursor->reset().has_value());
  }
  ASSERT_TRUE(session.begin_transaction().has_value());
  cursor->set_key_q(2);
  cursor->set_value_u("in a transaction");
  ASSERT_TRUE(cursor->insert().has_value());
  // One small insert must already count for more than the fixed overhead.
  EXPECT_GT(session.bytes_in_transaction(), kWriteOverheadBytes);
  ASSERT_TRUE(session.commit_transaction().has_value());
}

// A transaction counts as a bulk one from the write that brings it to
// kBulkTransactionBytes until it ends, however it ends; writes outside a
// transaction never count.
TEST_F(WtBinding, BulkTransactionsAreCountedFromTheirThresholdUntilTheyEnd) {
  table("bulk", "q", "u");
  // A quarter of the threshold: three writes reach three quarters and must not count as bulk yet,
  // and the fourth takes the transaction to the limit.
  const std::string value(kBulkTransactionBytes / 4, 'v');
  struct Ending {
    const char* name;
    // Receives the optional itself, because one of the endings closes the session by resetting it.
    std::function<void(std::optional<WtSession>&)> end;
  };
  const std::vector<Ending> endings = {
      {"commit", [](auto& s) { ASSERT_TRUE(s->commit_transaction().has_value()); }},
      {"rollback", [](auto& s) { ASSERT_TRUE(s->rollback_transaction().has_value()); }},
      {"session closed", [](auto& s) { s.reset(); }},
  };
  // Runs on across the endings and the last loop, so each write inserts a key not used before.
  std::int64_t key = 0;
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    std::optional<WtSession> session(conn_->open_session().value());
    {
      // Lives in the inner block so that the cursor is gone before the ending runs, which may
      // close its session.
      WtCursor cursor = session->open_cursor("table:bulk").value();
      ASSERT_TRUE(session->begin_transaction().has_value());
      for (int n = 0; n < 3; ++n) {
        cursor.set_key_q(++key);
        cursor.set_value_u(value);
        ASSERT_TRUE(cursor.insert().has_value());
      }
      EXPECT_FALSE(conn_->bulk_transactions_running());
      cursor.set_key_q(++key);
      cursor.set_value_u(value);
      ASSERT_TRUE(cursor.insert().has_value());
      EXPECT_TRUE(session->in_bulk_transaction());
      EXPECT_TRUE(conn_->bulk_transactions_running());
    }
    ending.end(session);
    EXPECT_FALSE(conn_->bulk_transactions_running());
  }
  WtCursor outside = session_->open_cursor("table:bulk").value();
  // Five quarters are more than the threshold in total, but each insert commits by itself, so no
  // single transaction reaches it.
  for (int n = 0; n < 5; ++n) {
    outside.set_key_q(++key);
    outside.set_value_u(value);
    ASSERT_TRUE(outside.insert().has_value());
  }
  EXPECT_FALSE(conn_->bulk_transactions_running());
}

TEST_F(WtBinding, CommitWithoutATransactionIsWiredTigersError) {
  auto r = session_->commit_transaction();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, kInvalidArgument);
}

TEST_F(WtBinding, CheckpointAndReopenKeepCommittedRows) {
  {
    WtCursor c = table("ck", "q", "u");
    c.set_key_q(1);
    c.set_value_u("kept");
    ASSERT_TRUE(c.insert().has_value());
  }
  ASSERT_TRUE(session_->checkpoint().has_value());
  session_.reset();
  // Drops the last reference, which closes the database; WiredTiger does not let a process open a
  // home it already has open.
  conn_.reset();

  // Without "create" in the configuration, the open has to find the database the test left behind.
  auto conn = WtConnection::open(home_.path(), "");
  ASSERT_TRUE(conn.has_value()) << conn.error().display();
  auto session = conn->open_session();
  auto c = session->open_cursor("table:ck");
  ASSERT_TRUE(c.has_value());
  c->set_key_q(1);
  ASSERT_TRUE(c->search().has_value());
  EXPECT_EQ(c->get_value_u().value(), "kept");
}

// A table that is not logged keeps, through a checkpoint, only the commits
// stamped at or below the stable timestamp, and the reopened connection
// knows that timestamp; a commit stamped below it is refused.
TEST(WtTimestamps, TheCheckpointStopsAtTheStableTimestamp) {
  testing::TempDir home;
  const std::string config = "create,log=(enabled=true)";
  {
    auto conn = WtConnection::open(home.path(), config);
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    // A new database has no checkpoint timestamp to recover, which is reported as an empty
    // optional and not as an error.
    EXPECT_EQ(conn->recovery_timestamp().value(), std::nullopt);
    auto session = conn->open_session();
    // Logging is enabled for the connection but switched off for this table. A logged table would
    // be restored from its log, and the stable timestamp would not decide what it keeps.
    ASSERT_TRUE(session->create("table:t", "key_format=q,value_format=u,log=(enabled=false)"));
    // The return type is spelled out because the two returns, std::unexpected and the commit's
    // result, have different types. The inner block closes the cursor before the commit.
    auto commit_row = [&](std::int64_t key, std::uint64_t stamp) -> WtResult<void> {
      EXPECT_TRUE(session->begin_transaction());
      {
        auto c = session->open_cursor("table:t");
        if (!c) return std::unexpected(c.error());
        c->set_key_q(key);
        c->set_value_u("v");
        EXPECT_TRUE(c->insert());
      }
      return session->commit_transaction_at(stamp);
    };
    ASSERT_TRUE(commit_row(1, 5));
    // The stable timestamp becomes 31. Key 1, stamped 5, lies below it, and key 2, stamped 0x20 or
    // 32, is the first stamp above it.
    ASSERT_TRUE(conn->set_stable_timestamp(0x1f));
    ASSERT_TRUE(conn->set_oldest_timestamp(0x1f));
    ASSERT_TRUE(commit_row(2, 0x20));
    // Stamp 4 is behind the stable timestamp of 31, so the commit must fail, and key 3 must be
    // missing at the end.
    EXPECT_EQ(commit_row(3, 4).error().code, kInvalidArgument);
    ASSERT_TRUE(session->checkpoint());
  }
  auto conn = WtConnection::open(home.path(), config);
  ASSERT_TRUE(conn.has_value()) << conn.error().display();
  EXPECT_EQ(conn->recovery_timestamp().value(), std::optional<std::uint64_t>(0x1f));
  auto session = conn->open_session();
  auto c = session->open_cursor("table:t");
  ASSERT_TRUE(c.has_value());
  std::vector<std::int64_t> keys;
  while (c->next().value()) keys.push_back(c->get_key_q().value());
  // Key 2 was committed and yet is gone after reopening, because its stamp of 32 lies past the
  // checkpoint's limit of 31.
  EXPECT_EQ(keys, std::vector<std::int64_t>{1});
}

}  // namespace
}  // namespace orvandel::wt
