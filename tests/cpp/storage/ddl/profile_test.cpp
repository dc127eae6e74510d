// Profiler settings: defaults, validation order, the stored document's
// types and field order, tolerant reading of other stored forms,
// persistence, and the capped profile collection.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "storage/common/api.hpp"
#include "storage/common/tables.hpp"
#include "storage/ddl/profile.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/test_transaction.hpp"

namespace orvandel::storage {
namespace {

using testing_support::encode;
using testing_support::field_names;

// Runs set_profile, get_profile and ensure_profile_collection against the storage held by the base
// fixture. Settings enter through set_profile, which validates them, or through put_raw, which
// bypasses validation by writing the table row itself. Both come back through get_profile as a
// document that core::identical compares with an expected one. The collection tests instead
// compare stored options and log entries before and after a repeated call. Where persistence
// matters, reopen() sits between the write and the last reads.
class Profile : public testing_support::OpenStorage {
 protected:
  // A failed read is recorded without stopping the test and yields an empty document, which then
  // also fails the comparison with any three-field expectation.
  core::Document profile(std::string_view db) {
    auto got = get_profile(storage(), db);
    EXPECT_TRUE(got) << got.error().display();
    return got ? *got : core::Document();
  }
  // Writes a settings row directly, as an older or foreign writer might.
  void put_raw(std::string_view db, std::string_view value) {
    // ASSERT in a void helper returns from the helper only, so after a failure here the calling
    // test still continues. The row is keyed by the database name alone, and the insert becomes
    // durable state only with the commit at the end.
    auto s = session();
    testing::TestTransaction transaction(s);
    auto cursor = s.open_cursor(kProfileSettingsTable);
    ASSERT_TRUE(cursor);
    ASSERT_TRUE(cursor->set_key_s(db));
    cursor->set_value_u(value);
    ASSERT_TRUE(cursor->insert());
    transaction.commit();
  }
  core::Document options(std::string_view db, std::string_view coll) {
    auto got = get_collection_options(storage(), db, coll);
    EXPECT_TRUE(got) << got.error().display();
    return got ? *got : core::Document();
  }
};

// Expected whenever a database has no usable stored value. The two int32 fields and the double are
// part of the contract, as is their order.
const core::Document kDefaults{
    {"level", std::int32_t{0}}, {"slowms", std::int32_t{100}}, {"sampleRate", 1.0}};

TEST_F(Profile, UnsetDatabaseReadsTheDefaults) {
  core::Document got = profile("never");
  EXPECT_EQ(field_names(got), (std::vector<std::string>{"level", "slowms", "sampleRate"}));
  EXPECT_TRUE(core::identical(got, kDefaults));
}

TEST_F(Profile, SetThenGetKeepsTypesAndOrderAndSurvivesReopen) {
  // All three values differ from the defaults 0, 100 and 1.0, so a field that silently fell back
  // would show. The 0 also proves that a zero slowms is kept and not taken for unset.
  ASSERT_TRUE(set_profile(storage(), "d", 1, 0, 0.5));
  ASSERT_TRUE(set_profile(storage(), "e", 2, 250, 0.0));
  const core::Document d{
      {"level", std::int32_t{1}}, {"slowms", std::int32_t{0}}, {"sampleRate", 0.5}};
  EXPECT_TRUE(core::identical(profile("d"), d));
  // A later set replaces the row.
  ASSERT_TRUE(set_profile(storage(), "e", 0, 7, 1.0));
  // Level 0 and rate 1.0 equal the defaults but differ from the earlier 2 and 0.0, so leftovers of
  // the first write would be caught.
  const core::Document e{
      {"level", std::int32_t{0}}, {"slowms", std::int32_t{7}}, {"sampleRate", 1.0}};
  EXPECT_TRUE(core::identical(profile("e"), e));
  reopen();
  EXPECT_TRUE(core::identical(profile("d"), d));
  EXPECT_TRUE(core::identical(profile("e"), e));
  EXPECT_TRUE(core::identical(profile("f"), kDefaults));
}

// One set_profile call with its expected outcome.
struct Refusal {
  std::int32_t level;
  std::int32_t slowms;
  double rate;
  const char* message;  // null: accepted
};

class ProfileValidation : public Profile, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ProfileValidation, FirstRefusalWinsAndNothingIsWritten) {
  const Refusal& c = GetParam();
  // A valid row goes in first because an absent row reads as the defaults. With 1, 42 and 0.25 in
  // place, a refused call that overwrote or reset the row changes the later read.
  ASSERT_TRUE(set_profile(storage(), "d", 1, 42, 0.25));
  const core::Document before = profile("d");
  auto done = set_profile(storage(), "d", c.level, c.slowms, c.rate);
  if (c.message == nullptr) {
    ASSERT_TRUE(done) << done.error().display();
    return;
  }
  ASSERT_FALSE(done);
  // The three refusals share one kind, so only the message tells which argument was refused.
  EXPECT_EQ(done.error().kind(), StorageErrorKind::BadHint);
  EXPECT_EQ(done.error().display(), c.message);
  EXPECT_TRUE(core::identical(profile("d"), before));
}

constexpr const char* kLevel = "level must be 0, 1, or 2";
constexpr const char* kSlow = "slowms must be non-negative";
constexpr const char* kRate = "sampleRate must be in [0, 1]";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

// NaN compares false with everything, so a check of the form "below 0 or above 1" would let it
// through; the range test has to reject it as well. Negative zero equals 0.0 and therefore passes.
// In {0, -1, 2.0} the level is fine, so slowms is reported and the bad rate is never mentioned.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileValidation,
    ::testing::Values(Refusal{3, 0, 0.5, kLevel}, Refusal{-1, 0, 0.5, kLevel},
                      Refusal{kMin32, 0, 0.5, kLevel}, Refusal{kMax32, 0, 0.5, kLevel},
                      Refusal{2, -1, 0.5, kSlow}, Refusal{2, kMin32, 0.5, kSlow},
                      Refusal{1, 0, 1.5, kRate}, Refusal{1, 0, -0.5, kRate},
                      Refusal{1, 0, kNaN, kRate}, Refusal{1, 0, kInf, kRate},
                      Refusal{1, 0, -kInf, kRate},
                      // Several wrong: level, then slowms, then the rate.
                      Refusal{5, -1, kNaN, kLevel}, Refusal{0, -1, 2.0, kSlow},
                      // The bounds themselves pass.
                      Refusal{0, 0, 0.0, nullptr}, Refusal{2, kMax32, 1.0, nullptr},
                      Refusal{1, 0, -0.0, nullptr}));

TEST_F(Profile, StoredFieldsOfOtherTypesReadAsDefaults) {
  // Neither an int64 level nor a double slowms is converted: 2 and 5.0 read as 0 and 100. The
  // int32 rate 1 gives 1.0 whether converted or defaulted, so this row does not settle that case.
  // The unknown field is dropped.
  put_raw("a", encode(core::Document{{"level", std::int64_t{2}},
                                     {"slowms", 5.0},
                                     {"sampleRate", std::int32_t{1}},
                                     {"extra", "ignored"}}));
  EXPECT_TRUE(core::identical(profile("a"), kDefaults));

  // The rate is more lenient than the other fields: an int64 0 becomes 0.0, not the default 1.0.
  // Level 2.0 still falls back to 0, and the absent slowms reads as 100.
  put_raw("b", encode(core::Document{{"sampleRate", std::int64_t{0}}, {"level", 2.0}}));
  EXPECT_TRUE(core::identical(
      profile("b"),
      core::Document{{"level", std::int32_t{0}}, {"slowms", std::int32_t{100}}, {"sampleRate", 0.0}}));

  // Stored values are not validated again; order in the row does not matter.
  put_raw("c", encode(core::Document{{"sampleRate", 7.5},
                                     {"slowms", std::int32_t{-3}},
                                     {"level", std::int32_t{9}}}));
  // Code that calls get_profile can therefore meet values that set_profile would refuse, here in
  // all three fields.
  EXPECT_TRUE(core::identical(
      profile("c"),
      core::Document{{"level", std::int32_t{9}}, {"slowms", std::int32_t{-3}}, {"sampleRate", 7.5}}));

  // A numeric string is not parsed: the rate reads as 1.0, not 0.5.
  put_raw("d", encode(core::Document{{"sampleRate", "0.5"}}));
  EXPECT_TRUE(core::identical(profile("d"), kDefaults));
}

TEST_F(Profile, EmptyRowReadsTheDefaultsAndABrokenRowIsABsonError) {
  // Zero bytes count as no settings, although they are not a valid BSON document either.
  put_raw("empty", "");
  EXPECT_TRUE(core::identical(profile("empty"), kDefaults));

  // BSON starts with a little-endian int32 length. Here the bytes "not " would announce about 544
  // million bytes in a 19-byte value.
  put_raw("broken", "not a bson document");
  auto got = get_profile(storage(), "broken");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), StorageErrorKind::Bson);
}

TEST_F(Profile, EnsureCreatesACappedCollectionOnce) {
  ASSERT_TRUE(ensure_profile_collection(storage(), "d", 4096));
  EXPECT_TRUE(*collection_exists(storage(), "d", kProfileCollectionName));
  EXPECT_TRUE(*collection_is_capped(storage(), "d", kProfileCollectionName));
  core::Document first = options("d", kProfileCollectionName);
  // Must be fatal, since the next line dereferences the pointer.
  ASSERT_NE(first.get("size"), nullptr);
  EXPECT_EQ(first.get("size")->get<std::int64_t>(), 4096);
  // One create entry, for the collection itself.
  auto logged = entries();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(*logged[0].second.get("op")->as_string(), "c");

  // Again, with another size: nothing changes and nothing is logged.
  ASSERT_TRUE(ensure_profile_collection(storage(), "d", 1 << 20));
  // Had the second call rewritten the options, the size would now be 1048576 instead of 4096.
  EXPECT_TRUE(core::identical(options("d", kProfileCollectionName), first));
  EXPECT_EQ(entries().size(), 1u);

  reopen();
  EXPECT_TRUE(*collection_is_capped(storage(), "d", kProfileCollectionName));
  EXPECT_TRUE(core::identical(options("d", kProfileCollectionName), first));
}

TEST_F(Profile, EnsureLeavesAnExistingUncappedCollectionAlone) {
  ASSERT_TRUE(create_collection(storage(), "d", kProfileCollectionName));
  const core::Document before = options("d", kProfileCollectionName);
  // Success does not promise a capped collection: an existing one of that name is accepted as it
  // is and never converted.
  ASSERT_TRUE(ensure_profile_collection(storage(), "d", kDefaultProfileCollectionBytes));
  EXPECT_FALSE(*collection_is_capped(storage(), "d", kProfileCollectionName));
  EXPECT_TRUE(core::identical(options("d", kProfileCollectionName), before));
}

}  // namespace
}  // namespace orvandel::storage
