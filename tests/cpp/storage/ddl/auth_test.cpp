// Users and roles: put without and with replace, get, drop, listing with
// its filter, skip and page limits, empty records, and persistence. Every
// behaviour runs once over the user operations and once over the role ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "storage/common/api.hpp"
#include "storage/ddl/auth.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"

namespace orvandel::storage {
namespace {

using Records = std::vector<core::Bytes>;

// One table's bound operations.
struct RecordOps {
  // Becomes the last part of the test names, so it has to be made of characters GoogleTest accepts
  // there.
  const char* label;
  // The bool parameter is `replace`. The result is false when an existing row was kept, which is
  // not an error.
  Result<bool> (*put)(Storage&, std::string_view, std::string_view, std::string_view, bool,
                      MayBlockHook&);
  Result<std::optional<core::Bytes>> (*get)(Storage&, std::string_view, std::string_view,
                                            MayBlockHook&);
  Result<bool> (*drop)(Storage&, std::string_view, std::string_view, MayBlockHook&);
  Result<Records> (*list)(Storage&, std::optional<std::string_view>, std::uint64_t, std::uint64_t,
                          MayBlockHook&);
};

// A call through a function pointer has no default arguments, so the fixture's wrappers pass
// ignore_blocking() themselves.
const RecordOps kUserOps{"Users", add_user, get_user, drop_user, list_users};
const RecordOps kRoleOps{"Roles", add_role, get_role, drop_role, list_roles};

// OpenStorage is already the GoogleTest fixture, so the parameter comes in through
// WithParamInterface and not through TestWithParam, which would add a second one.
class AuthRecords : public testing_support::OpenStorage,
                    public ::testing::WithParamInterface<RecordOps> {
 protected:
  const RecordOps& ops() const { return GetParam(); }

  bool put(std::string_view db, std::string_view name, std::string_view record,
           bool replace = false) {
    // An error fails the test here and then reads as false, so a false without a recorded failure
    // means that the row was refused. The other wrappers fold errors in the same way, into nullopt
    // or an empty list.
    auto done = ops().put(storage(), db, name, record, replace, ignore_blocking());
    EXPECT_TRUE(done) << done.error().display();
    return done && *done;
  }
  std::optional<core::Bytes> get(std::string_view db, std::string_view name) {
    auto got = ops().get(storage(), db, name, ignore_blocking());
    EXPECT_TRUE(got) << got.error().display();
    return got ? *got : std::nullopt;
  }
  bool drop(std::string_view db, std::string_view name) {
    auto done = ops().drop(storage(), db, name, ignore_blocking());
    EXPECT_TRUE(done) << done.error().display();
    return done && *done;
  }
  Records list(std::optional<std::string_view> db, std::uint64_t skip = 0,
               std::uint64_t limit = 100) {
    auto got = ops().list(storage(), db, skip, limit, ignore_blocking());
    EXPECT_TRUE(got) << got.error().display();
    return got ? *got : Records();
  }
};

TEST_P(AuthRecords, PutKeepsAnExistingRecordUnlessReplacing) {
  EXPECT_TRUE(put("admin", "ann", "first"));
  EXPECT_FALSE(put("admin", "ann", "second", false));
  // The refused put must also leave the stored bytes alone, so the first record is read back.
  EXPECT_EQ(get("admin", "ann"), "first");
  EXPECT_TRUE(put("admin", "ann", "third", true));
  EXPECT_EQ(get("admin", "ann"), "third");
  // Replace on a missing row simply writes it.
  EXPECT_TRUE(put("admin", "bob", "b", true));
  EXPECT_EQ(get("admin", "bob"), "b");
}

TEST_P(AuthRecords, MissingRecordsAreNoneAndFalse) {
  EXPECT_EQ(get("admin", "nobody"), std::nullopt);
  EXPECT_FALSE(drop("admin", "nobody"));
  EXPECT_TRUE(put("admin", "ann", "r"));
  // The name belongs to one database only.
  EXPECT_EQ(get("other", "ann"), std::nullopt);
  EXPECT_FALSE(drop("other", "ann"));
  // Still true after the refused drop under "other", which shows that drop did not reach this row.
  EXPECT_TRUE(drop("admin", "ann"));
  EXPECT_EQ(get("admin", "ann"), std::nullopt);
  EXPECT_FALSE(drop("admin", "ann"));
}

TEST_P(AuthRecords, RecordBytesAreKeptExactly) {
  // The explicit length, 3 + 8 + 1 = 12, is needed because the bytes start with a NUL; without it
  // the string would end there.
  const core::Bytes raw("\x00\xff\x01not bson\x00", 12);
  EXPECT_TRUE(put("d", "n", raw));
  EXPECT_EQ(get("d", "n"), raw);
  EXPECT_EQ(list("d"), Records{raw});
}

TEST_P(AuthRecords, EmptyRecordIsARowThatReadsAsAbsent) {
  EXPECT_TRUE(put("d", "empty", ""));
  EXPECT_TRUE(put("d", "full", "x"));
  EXPECT_EQ(get("d", "empty"), std::nullopt);
  EXPECT_EQ(list(std::nullopt), Records{"x"});
  // The row is there: a put without replace is refused, a drop removes it.
  EXPECT_FALSE(put("d", "empty", "y"));
  EXPECT_EQ(get("d", "empty"), std::nullopt);
  EXPECT_TRUE(drop("d", "empty"));
  EXPECT_FALSE(drop("d", "empty"));
}

TEST_P(AuthRecords, ListingIsInDatabaseThenNameByteOrder) {
  // Inserted out of order; "ab" is a different database from "a", and the
  // names compare as bytes ("B" < "a" < "z" < "é").
  for (auto [db, name] : std::vector<std::pair<const char*, const char*>>{
           {"b", "x"}, {"a", "z"}, {"ab", "m"}, {"a", "\xc3\xa9"}, {"a", "a"}, {"a", "B"}}) {
    // The record spells out its own key, so the expected lists below show the order directly.
    EXPECT_TRUE(put(db, name, std::string(db) + "/" + name));
  }
  EXPECT_EQ(list(std::nullopt),
            (Records{"a/B", "a/a", "a/z", "a/\xc3\xa9", "ab/m", "b/x"}));
  EXPECT_EQ(list("a"), (Records{"a/B", "a/a", "a/z", "a/\xc3\xa9"}));
  EXPECT_EQ(list("ab"), Records{"ab/m"});
  EXPECT_EQ(list("nothing-here"), Records{});
  EXPECT_EQ(list(""), Records{});
  // Of B, a, z, é the skip passes B, and the limit of 2 ends the page before é.
  EXPECT_EQ(list("a", 1, 2), (Records{"a/a", "a/z"}));
  // Skip counts only the rows of the filtered database.
  EXPECT_EQ(list("b", 1), Records{});
  EXPECT_EQ(list("ab", 0, 1), Records{"ab/m"});
  // A listing that added skip and limit would wrap here: the maximum plus 100 is 99, and rows
  // would come back.
  EXPECT_EQ(list(std::nullopt, std::numeric_limits<std::uint64_t>::max()), Records{});
}

TEST_P(AuthRecords, SkipCountsEmptyRowsButTheLimitDoesNot) {
  EXPECT_TRUE(put("d", "A", ""));
  EXPECT_TRUE(put("d", "B", "b"));
  EXPECT_TRUE(put("d", "C", "c"));
  EXPECT_TRUE(put("d", "D", "d"));
  struct Case {
    std::uint64_t skip, limit;
    Records expected;
  };
  // Skip walks over stored rows: 2 passes A and B and leaves c and d. The limit counts returned
  // records: with 2, A uses up none of it and b and c fill the page.
  for (const Case& c : std::vector<Case>{{0, 100, {"b", "c", "d"}},
                                         {1, 100, {"b", "c", "d"}},
                                         {2, 100, {"c", "d"}},
                                         {3, 100, {"d"}},
                                         {4, 100, {}},
                                         // The empty row is passed over, not counted.
                                         {0, 2, {"b", "c"}},
                                         {0, 1, {"b"}}}) {
    EXPECT_EQ(list("d", c.skip, c.limit), c.expected) << "skip " << c.skip << " limit " << c.limit;
  }
}

TEST_P(AuthRecords, UsersAndRolesAreSeparateTables) {
  EXPECT_TRUE(put("d", "same", "mine"));
  // The table under test is recognised by its put function; `other` is then the opposite one. It
  // is called directly, as the fixture's wrappers are bound to ops().
  const RecordOps& other = ops().put == add_user ? kRoleOps : kUserOps;
  auto theirs = other.get(storage(), "d", "same", ignore_blocking());
  ASSERT_TRUE(theirs);
  EXPECT_EQ(*theirs, std::nullopt);
  // A put without replace succeeds although the same key exists in the first table, so the two do
  // not share keys.
  auto put_other = other.put(storage(), "d", "same", "theirs", false, ignore_blocking());
  ASSERT_TRUE(put_other);
  EXPECT_TRUE(*put_other);
  EXPECT_EQ(get("d", "same"), "mine");
  auto dropped = other.drop(storage(), "d", "same", ignore_blocking());
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(*dropped);
  EXPECT_EQ(get("d", "same"), "mine");
}

TEST_P(AuthRecords, RecordsSurviveReopen) {
  EXPECT_TRUE(put("d", "kept", "k"));
  EXPECT_TRUE(put("d", "gone", "g"));
  EXPECT_TRUE(drop("d", "gone"));
  // The wrappers ask for storage() on each call, so the reads below go to the reopened handle.
  reopen();
  EXPECT_EQ(get("d", "kept"), "k");
  EXPECT_EQ(get("d", "gone"), std::nullopt);
  EXPECT_EQ(list(std::nullopt), Records{"k"});
}

TEST_P(AuthRecords, NameWithANulByteIsRefusedAndNothingIsStored) {
  // The length 3 keeps the NUL and the byte after it; built from the bare literal, the name would
  // be just "a".
  const std::string bad("a\0b", 3);
  auto put_bad = ops().put(storage(), "d", bad, "r", false, ignore_blocking());
  ASSERT_FALSE(put_bad);
  EXPECT_EQ(put_bad.error().kind(), StorageErrorKind::Wt);
  ASSERT_NE(put_bad.error().wt_error(), nullptr);
  EXPECT_EQ(put_bad.error().wt_error()->code, wt::kInvalidArgument);
  // Here the bad text is the database, in the put and the drop it is the name, so both parts of
  // the key are tried.
  EXPECT_FALSE(ops().get(storage(), bad, "n", ignore_blocking()));
  EXPECT_FALSE(ops().drop(storage(), "d", bad, ignore_blocking()));
  // A filter is only compared with the stored names: it matches nothing.
  EXPECT_EQ(list(bad), Records{});
  EXPECT_EQ(list(std::nullopt), Records{});
}

INSTANTIATE_TEST_SUITE_P(BothTables, AuthRecords, ::testing::Values(kUserOps, kRoleOps),
                         [](const auto& info) { return std::string(info.param.label); });

// Page sizes: 0 and anything above the maximum mean the maximum.
class AuthListingLimits : public testing_support::OpenStorage,
                          public ::testing::WithParamInterface<std::pair<std::uint64_t, std::size_t>> {
 protected:
  // Five rows more than the maximum, so that a capped page differs from a full listing.
  static constexpr std::size_t kRows = kMaxAuthListing + 5;
  // Zero-padded so that byte order is number order: u00009 sorts before u00010, whereas u9 would
  // sort after u10.
  static std::string user_name(std::size_t i) {
    char name[16];
    std::snprintf(name, sizeof name, "u%05zu", i);
    return name;
  }
};

TEST_P(AuthListingLimits, EffectiveLimit) {
  for (std::size_t i = 0; i < kRows; ++i) {
    const std::string name = user_name(i);
    // The record repeats the name because a listing returns records and not names.
    auto put = add_user(storage(), "d", name, name, false);
    ASSERT_TRUE(put && *put);
  }
  auto [limit, expected] = GetParam();
  auto listed = list_users(storage(), std::nullopt, 0, limit);
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), expected);
  // Size, first and last row together fix the page: with limit 1001 it holds 1000 rows, u00000 to
  // u00999. Each expected size is at least 1, so front() and back() are valid.
  EXPECT_EQ(listed->front(), user_name(0));
  EXPECT_EQ(listed->back(), user_name(expected - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, AuthListingLimits,
    ::testing::Values(std::pair<std::uint64_t, std::size_t>{0, 1000},
                      std::pair<std::uint64_t, std::size_t>{1, 1},
                      std::pair<std::uint64_t, std::size_t>{999, 999},
                      std::pair<std::uint64_t, std::size_t>{1000, 1000},
                      std::pair<std::uint64_t, std::size_t>{1001, 1000},
                      std::pair<std::uint64_t, std::size_t>{
                          std::numeric_limits<std::uint64_t>::max(), 1000}));

}  // namespace
}  // namespace orvandel::storage
