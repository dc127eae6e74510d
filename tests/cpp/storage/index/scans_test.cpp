// Index scans over hand-written entries: interval edges, bounds on a leading
// field of a compound index, key and prefix look-ups, malformed tails.
#include "storage/index/scans.hpp"

#include <gtest/gtest.h>

#include "core/sortkey.hpp"
#include "storage/common/tables.hpp"
#include "storage/index/keys.hpp"
#include "tests/cpp/core/value_builders.hpp"
#include "tests/cpp/storage/index/index_fixture.hpp"

namespace orvandel::storage {
namespace {

using namespace core::testing_values;
using core::Bytes;
using core::Value;
using Rids = std::vector<RecordId>;

// Dereferences the encoder's result without a check, so pass only values that have a sort key.
Bytes sk(const Value& v) { return *core::encode_sort_key(v); }
Bytes raw(std::initializer_list<Value> values) {
  std::vector<Bytes> parts;
  for (const Value& v : values) parts.push_back(sk(v));
  return join_key_parts(parts);
}
// The explicit length matters: built from the bare literal, the string would end at its first zero
// byte and come out empty. Appended to a field's sort key, it makes a prefix that ends exactly at
// a field boundary.
const Bytes kSep("\x00\x00", 2);

class IndexScans : public testing::IndexTablesTest {
 protected:
  void put(std::string_view index, const Bytes& raw_key, RecordId rid) {
    put_entry(index, index_entry_key(raw_key, rid));
  }
  // Stores the bytes exactly as given, so a test can write entries that `index_entry_key` would
  // not build. A failed ASSERT leaves only this helper, not the calling test.
  void put_entry(std::string_view index, const Bytes& entry) {
    auto c = session().open_cursor(kIndexEntriesTable);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->set_key_sssu("db", "c", index, entry));
    c->set_value_u("");
    ASSERT_TRUE(c->insert());
  }
  // ASSERT cannot be used in a function that returns a value, so a failed scan is recorded by
  // EXPECT and then reads as an empty list.
  Rids range(std::string_view index, const IndexBounds& b) {
    auto r = scan_index_range(session(), "db", "c", index, b);
    EXPECT_TRUE(r);
    return r ? *r : Rids{};
  }
  Rids key(std::string_view index, const Bytes& k, bool prefix) {
    auto r = scan_index_key(session(), "db", "c", index, k, prefix);
    EXPECT_TRUE(r);
    return r ? *r : Rids{};
  }
  Rids leading(const std::optional<Bytes>& lo, bool lo_in, const std::optional<Bytes>& hi,
               bool hi_in) {
    auto r = scan_index_range_leading(session(), "db", "c", "ab", lo, lo_in, hi, hi_in);
    EXPECT_TRUE(r);
    return r ? *r : Rids{};
  }
};

TEST_F(IndexScans, EmptyIndexGivesNothing) {
  EXPECT_EQ(range("a", {}), Rids{});
  EXPECT_EQ(key("a", "", true), Rids{});
  EXPECT_EQ(leading(std::nullopt, true, std::nullopt, true), Rids{});
}

TEST_F(IndexScans, SingleFieldInterval) {
  for (int v = 1; v <= 5; ++v) put("a", sk(i32(v)), v);
  // Value 3 lies inside the ranges below, so record 99 would show up if a scan strayed into
  // another index.
  put("other", sk(i32(3)), 99);
  EXPECT_EQ(range("a", {}), (Rids{1, 2, 3, 4, 5}));
  IndexBounds b;
  b.lower = sk(i32(2));
  b.lower_inclusive = false;
  b.upper = sk(i32(4));
  b.upper_inclusive = true;
  EXPECT_EQ(range("a", b), (Rids{3, 4}));
  b.lower_inclusive = true;
  b.upper_inclusive = false;
  EXPECT_EQ(range("a", b), (Rids{2, 3}));
}

TEST_F(IndexScans, LeadingFieldBoundsIgnoreLaterFields) {
  int rid = 0;
  for (int a = 1; a <= 3; ++a) {
    // Records 1 and 2 have a=1, 3 and 4 have a=2, 5 and 6 have a=3. An inclusive bound of a=2 must
    // take both 3 and 4, though their stored keys continue with b.
    for (int b = 1; b <= 2; ++b) put("ab", raw({i32(a), i32(b)}), ++rid);
  }
  EXPECT_EQ(leading(std::nullopt, true, sk(i32(2)), true), (Rids{1, 2, 3, 4}));
  EXPECT_EQ(leading(std::nullopt, true, sk(i32(2)), false), (Rids{1, 2}));
  EXPECT_EQ(leading(sk(i32(2)), false, std::nullopt, true), (Rids{5, 6}));
  EXPECT_EQ(leading(sk(i32(2)), true, sk(i32(2)), true), (Rids{3, 4}));
}

TEST_F(IndexScans, PrefixedRangeWithFollowingFields) {
  int rid = 0;
  for (int b = 4; b <= 6; ++b) {
    for (int c = 1; c <= 2; ++c) put("abc", raw({i32(1), i32(b), i32(c)}), ++rid);
  }
  // Matches b=5 but has a different leading field. In the second range, which has no upper bound,
  // only the prefix keeps it out.
  put("abc", raw({i32(2), i32(5), i32(1)}), 50);
  IndexBounds bounds;
  bounds.prefix = sk(i32(1)) + kSep;
  // Bounds are complete raw keys that repeat the prefix, not offsets from it.
  bounds.upper = *bounds.prefix + sk(i32(5));
  bounds.upper_inclusive = true;
  // The bounds stop at b while the entries go on with c. The inclusive upper bound b=5 must keep
  // records 3 and 4, and the exclusive lower bound must skip both.
  bounds.fields_follow = true;
  EXPECT_EQ(range("abc", bounds), (Rids{1, 2, 3, 4}));
  bounds.upper.reset();
  bounds.lower = *bounds.prefix + sk(i32(5));
  bounds.lower_inclusive = false;
  EXPECT_EQ(range("abc", bounds), (Rids{5, 6}));
}

TEST_F(IndexScans, ExactAndPrefixKeys) {
  put("ab", raw({i32(1), i32(1)}), 1);
  put("ab", raw({i32(1), i32(2)}), 2);
  put("ab", raw({i32(2), i32(1)}), 3);
  // An exact look-up needs the whole key; a=1 alone equals no stored key because each also holds
  // b.
  EXPECT_EQ(key("ab", sk(i32(1)), false), Rids{});
  EXPECT_EQ(key("ab", sk(i32(1)) + kSep, true), (Rids{1, 2}));
  EXPECT_EQ(key("ab", raw({i32(1), i32(2)}), false), (Rids{2}));
  EXPECT_EQ(key("ab", "", true), (Rids{1, 2, 3}));
}

TEST_F(IndexScans, MalformedTailsAreNotEmitted) {
  put("a", sk(i32(1)), 1);
  // Both damaged entries sort between values 1 and 3, so the scan has to step over them and still
  // reach record 3.
  const Bytes good = index_entry_key(sk(i32(2)), 2);
  put_entry("a", good.substr(0, good.size() - 1));  // 7-byte tail
  put_entry("a", good + "x");                        // 9-byte tail
  put("a", sk(i32(3)), 3);
  EXPECT_EQ(range("a", {}), (Rids{1, 3}));
}

TEST_F(IndexScans, MultikeyDocumentListedPerEntry) {
  put("a", sk(i32(1)), 7);
  put("a", sk(i32(2)), 7);
  put("a", sk(i32(3)), 8);
  // Results are not deduplicated: record 7 appears once for each of its two entries.
  EXPECT_EQ(range("a", {}), (Rids{7, 7, 8}));
}

}  // namespace
}  // namespace orvandel::storage
