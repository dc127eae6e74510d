// Index keys: values per key field, raw keys of plain, compound, multikey,
// sparse and partial indexes, the entry-key layout and the combination cap.
#include "storage/index/keys.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/sortkey.hpp"
#include "tests/cpp/core/value_builders.hpp"
#include "tests/cpp/storage/index/index_fixture.hpp"

namespace orvandel::storage {
namespace {

using namespace core::testing_values;
using core::Document;
using core::Value;
using testing::bytes;
using testing::plain_index;

// Encodes one value the way a key field does, for building expected keys. A value that cannot be
// encoded fails the test here and gives an empty key, so the caller needs no check of its own.
core::Bytes sk(const Value& v, std::int32_t direction = 1) {
  auto key = core::encode_sort_key_dir(v, direction);
  EXPECT_TRUE(key);
  return key ? *key : core::Bytes{};
}

// The raw key of one combination of values, each ascending.
core::Bytes raw(std::initializer_list<Value> values) {
  std::vector<core::Bytes> parts;
  for (const Value& v : values) parts.push_back(sk(v));
  // Joining goes through join_key_parts, so expectations built from raw check which combinations
  // come out and in what order, not how the bytes are laid out. WorkedExampleBytes pins the layout
  // with literal bytes.
  return join_key_parts(parts);
}

// Raw keys carry no record id, which keeps the expected values short. An error fails the test and
// gives an empty list.
std::vector<core::Bytes> keys_of(const Document& doc, const Document& pattern,
                                 bool sparse = false) {
  auto keys = index_keys_for_doc(doc, pattern, sparse);
  EXPECT_TRUE(keys) << keys.error().display();
  return keys ? *keys : std::vector<core::Bytes>{};
}

// The elements run from first to first + count - 1 and are all distinct, so a field holding this
// array has count + 1 values: each element and the array itself.
Value array_of_ints(int first, int count) {
  core::Array a;
  for (int i = 0; i < count; ++i) a.push_back(i32(first + i));
  return Value(std::move(a));
}

TEST(IndexKeys, WorkedExampleBytes) {
  const Document doc{{"a", str("x")}, {"b", Value(true)}};
  // Before escaping, the key is 04 78 for "x", 00 00 between the fields, then F6 FE, which is 09
  // 01 inverted because b is descending. Each zero byte in the key part is written as 00 FF, so
  // the first 00 00 can only be the end of that part. The last eight bytes are record id 5.
  auto compound = index_entry_keys(doc, plain_index("ab", {{"a", i32(1)}, {"b", i32(-1)}}), 5);
  ASSERT_TRUE(compound);
  EXPECT_EQ(*compound, std::vector<core::Bytes>{bytes(
                           {0x04, 0x78, 0x00, 0xFF, 0x00, 0xFF, 0xF6, 0xFE, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0x05})});
  auto single = index_entry_keys(doc, plain_index("a", {{"a", i32(1)}}), 5);
  ASSERT_TRUE(single);
  EXPECT_EQ(*single,
            std::vector<core::Bytes>{bytes({0x04, 0x78, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05})});
}

TEST(IndexKeys, RecordIdIsBigEndianTwosComplement) {
  // An empty key part leaves just the 00 00 end mark and the eight id bytes.
  EXPECT_EQ(index_entry_key("", -2), bytes({0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
  // 258 is 0x0102, so both low bytes of the id are in use. The zero inside the key part becomes 00
  // FF, and splitting gives the part back still escaped.
  const core::Bytes entry = index_entry_key(bytes({1, 0, 2}), 258);
  const EntryKeyParts parts = split_entry_key(entry);
  EXPECT_EQ(parts.key_part, bytes({1, 0, 0xFF, 2}));
  EXPECT_EQ(parts.record_id, 258);
  // The end mark is there but one byte follows it instead of eight, so no record id can be read.
  const core::Bytes cut = bytes({1, 0, 0, 7});
  EXPECT_EQ(split_entry_key(cut).record_id, std::nullopt);
  // Without an end mark the whole input counts as the key part.
  const core::Bytes unseparated = bytes({1, 2});
  EXPECT_EQ(split_entry_key(unseparated).key_part, unseparated);
}

struct FieldValuesCase {
  const char* name;
  Document doc;
  const char* path;
  std::vector<Value> values;
  bool multikey;
};

class KeyFieldValuesTest : public ::testing::TestWithParam<FieldValuesCase> {};

TEST_P(KeyFieldValuesTest, CollectsAndOpensArrays) {
  const FieldValuesCase& c = GetParam();
  const KeyFieldValues got = key_field_values(c.doc, c.path);
  std::vector<Value> values;
  // The result holds pointers, so they are followed before comparing; otherwise the test would
  // compare addresses. A missing path must therefore give a pointer to a null value and not a null
  // pointer.
  for (const Value* v : got.values) values.push_back(*v);
  EXPECT_EQ(values, c.values);
  EXPECT_EQ(got.multikey, c.multikey);
}

// The order of values matters: an array's elements come first, then the array itself. Opening goes
// one level deep, so an inner array stays one value. In array_of_docs the plain 7 has no b and
// adds nothing, while in through_scalars no element has one, so a single null stands in. Every
// path that meets an array is multikey, even when it picks one position, as a.0 does.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFieldValuesTest,
    ::testing::Values(
        FieldValuesCase{"array", {{"a", arr({i32(1), i32(2)})}}, "a",
                        {i32(1), i32(2), arr({i32(1), i32(2)})}, true},
        FieldValuesCase{"empty_array", {{"a", arr({})}}, "a", {arr({})}, true},
        FieldValuesCase{"missing", {{"b", i32(1)}}, "a", {Value()}, false},
        FieldValuesCase{"through_scalars", {{"a", arr({i32(1), i32(2)})}}, "a.b", {Value()}, true},
        FieldValuesCase{"index_segment", {{"a", arr({i32(1), i32(2)})}}, "a.0", {i32(1)}, true},
        FieldValuesCase{"array_of_docs",
                        {{"a", arr({doc({{"b", i32(1)}}), doc({{"b", i32(2)}}), i32(7)})}},
                        "a.b",
                        {i32(1), i32(2)},
                        true},
        FieldValuesCase{"nested_array_unopened",
                        {{"a", arr({arr({i32(1), i32(2)}), i32(3)})}},
                        "a",
                        {arr({i32(1), i32(2)}), i32(3), arr({arr({i32(1), i32(2)}), i32(3)})},
                        true}),
    [](const auto& info) { return std::string(info.param.name); });

// The key does not keep the numeric type, so the key alone cannot tell 5 from 5.0.
TEST(IndexKeys, NumbersOfEveryTypeShareOneKey) {
  const Document pattern{{"a", i32(1)}};
  const auto k = keys_of({{"a", i32(5)}}, pattern);
  EXPECT_EQ(keys_of({{"a", dbl(5.0)}}, pattern), k);
  EXPECT_EQ(keys_of({{"a", i64(5)}}, pattern), k);
}

// 02 is the whole encoding of null. A document without the field still gets an entry in an index
// that is not sparse.
TEST(IndexKeys, MissingAndNullBothFileUnderNull) {
  const Document pattern{{"a", i32(1)}};
  EXPECT_EQ(keys_of({{"b", i32(1)}}, pattern), std::vector<core::Bytes>{bytes({0x02})});
  EXPECT_EQ(keys_of({{"a", Value()}}, pattern), std::vector<core::Bytes>{bytes({0x02})});
}

TEST(IndexKeys, RepeatedArrayValuesGiveOneKeyEach) {
  const Value a = arr({i32(1), i32(1), i32(2)});
  EXPECT_EQ(keys_of({{"a", a}}, {{"a", i32(1)}}),
            (std::vector<core::Bytes>{sk(i32(1)), sk(i32(2)), sk(a)}));
}

// Each field has three values, its two elements and then the whole array, which gives 3 x 3 = 9
// keys with the last field changing fastest.
TEST(IndexKeys, CompoundMultikeyOrderFirstFieldSlowest) {
  const Value a = arr({i32(1), i32(2)});
  const Value b = arr({i32(3), i32(4)});
  EXPECT_EQ(keys_of({{"a", a}, {"b", b}}, {{"a", i32(1)}, {"b", i32(1)}}),
            (std::vector<core::Bytes>{raw({i32(1), i32(3)}), raw({i32(1), i32(4)}),
                                      raw({i32(1), b}), raw({i32(2), i32(3)}),
                                      raw({i32(2), i32(4)}), raw({i32(2), b}), raw({a, i32(3)}),
                                      raw({a, i32(4)}), raw({a, b})}));
}

// 1, 1.0 and the 64-bit 1 encode alike, so field a has two values, not four, and the product with
// b is 2 x 1 = 2 keys.
TEST(IndexKeys, CompoundRepeatsAreDroppedBeforeTheProduct) {
  const Value a = arr({i32(1), dbl(1.0), i64(1)});
  EXPECT_EQ(keys_of({{"a", a}, {"b", i32(9)}}, {{"a", i32(1)}, {"b", i32(1)}}),
            (std::vector<core::Bytes>{raw({i32(1), i32(9)}), raw({a, i32(9)})}));
}

struct SparseCase {
  const char* name;
  Document doc;
  std::size_t keys;
};

class SparseKeysTest : public ::testing::TestWithParam<SparseCase> {};

// One missing path is enough to leave the document out of a sparse compound index. A null or an
// empty array counts as present.
TEST_P(SparseKeysTest, MissingPathMeansNoEntries) {
  EXPECT_EQ(keys_of(GetParam().doc, {{"a", i32(1)}, {"b", i32(1)}}, true).size(),
            GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SparseKeysTest,
    ::testing::Values(SparseCase{"only_a", {{"a", i32(1)}}, 0},
                      SparseCase{"b_null", {{"a", i32(1)}, {"b", Value()}}, 1},
                      SparseCase{"only_b", {{"b", i32(2)}}, 0},
                      SparseCase{"b_empty_array", {{"a", i32(1)}, {"b", arr({})}}, 1},
                      // Undefined is never encoded when a key path is missing.
                      SparseCase{"undefined_but_b_missing", {{"a", Value(core::Undefined{})}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The array exists but none of its documents has b, so the path has no value at all. Sparse drops
// the document, while a plain index files it under null.
TEST(IndexKeys, SparseCountsArraysOfDocsWithoutTheFieldAsMissing) {
  const Document d{{"a", arr({doc({{"c", i32(1)}})})}};
  EXPECT_EQ(keys_of(d, {{"a.b", i32(1)}}, true).size(), 0u);
  EXPECT_EQ(keys_of(d, {{"a.b", i32(1)}}, false), std::vector<core::Bytes>{bytes({0x02})});
}

TEST(IndexKeys, DescendingInvertsTheRankByteButNotTheSeparators) {
  // FD is 02, the encoding of null, with its bits inverted.
  EXPECT_EQ(keys_of({}, {{"a", i32(-1)}}), std::vector<core::Bytes>{bytes({0xFD})});
  const Document desc{{"a", i32(-1)}};
  auto entry = [&](const char* s) {
    auto k = index_entry_keys({{"a", str(s)}}, plain_index("a", desc), 1);
    EXPECT_TRUE(k && k->size() == 1);
    return k ? k->front() : core::Bytes{};
  };
  // Inverted, "c" is 9C. Where "abc" has that byte, "ab" already has the 00 of its end mark, which
  // is not inverted and so is smaller. Against "ac" the bytes compared are 9D for "b" and 9C for
  // "c", so "ab" is the larger.
  EXPECT_LT(entry("ab"), entry("abc"));  // a prefix still sorts first
  EXPECT_GT(entry("ab"), entry("ac"));   // otherwise descending
}

struct DirectionCase {
  const char* name;
  Value direction;
  std::int32_t expected;
};

class DirectionTest : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(DirectionTest, ReadsTheKeyPatternValue) {
  const auto fields = key_pattern_directions({{"a", GetParam().direction}});
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].path, "a");
  EXPECT_EQ(fields[0].direction, GetParam().expected);
}

// A 64-bit integer keeps its low 32 bits, so 4294967295 reads as -1. Doubles drop their fraction,
// giving 0 for 0.5 and -1 for -1.5. NaN gives 0, a double out of range stops at the 32-bit limit,
// and a value that is not a number gives 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectionTest,
    ::testing::Values(DirectionCase{"int64_low_bits", i64(4294967295LL), -1},
                      DirectionCase{"half", dbl(0.5), 0}, DirectionCase{"minus_1_5", dbl(-1.5), -1},
                      DirectionCase{"nan", nan_value(), 0},
                      DirectionCase{"huge_double", dbl(1e300), 2147483647},
                      DirectionCase{"string", str("2dsphere"), 1},
                      DirectionCase{"bool", Value(true), 1}),
    [](const auto& info) { return std::string(info.param.name); });

// 0.5 reads as direction 0 and a string as 1, and both encode ascending. 4294967295 reads as -1,
// so it inverts like a plain -1.
TEST(IndexKeys, OnlyMinusOneEncodesDescending) {
  const Document doc{{"a", i32(7)}};
  EXPECT_EQ(keys_of(doc, {{"a", dbl(0.5)}}), keys_of(doc, {{"a", i32(1)}}));
  EXPECT_EQ(keys_of(doc, {{"a", str("x")}}), keys_of(doc, {{"a", i32(1)}}));
  EXPECT_EQ(keys_of(doc, {{"a", i64(4294967295LL)}}), keys_of(doc, {{"a", i32(-1)}}));
}

// No fields still make one combination, the empty one, so the entry is just the end mark and the
// record id.
TEST(IndexKeys, EmptyKeyPatternGivesOneEmptyKey) {
  EXPECT_EQ(keys_of({{"a", i32(1)}}, {}), std::vector<core::Bytes>{""});
  auto k = index_entry_keys({{"a", i32(1)}}, plain_index("e", {}), 3);
  ASSERT_TRUE(k);
  EXPECT_EQ(*k, std::vector<core::Bytes>{bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 3})});
}

// Undefined and Symbol have no sort key. One such element refuses the whole document, although the
// 1 beside it could be encoded.
TEST(IndexKeys, ValueWithoutSortKeyIsUnsupported) {
  auto k = index_keys_for_doc({{"a", Value(core::Undefined{})}}, {{"a", i32(1)}}, false);
  ASSERT_FALSE(k);
  EXPECT_TRUE(k.error().is(StorageErrorKind::UnsupportedValue));
  // Inside an array too: every value of the field is encoded.
  auto in_array = index_keys_for_doc({{"a", arr({i32(1), Value(core::Symbol{"s"})})}},
                                     {{"a", i32(1)}, {"b", i32(1)}}, false);
  ASSERT_FALSE(in_array);
  EXPECT_TRUE(in_array.error().is(StorageErrorKind::UnsupportedValue));
}

TEST(IndexKeys, ExactlyTheCapIsIndexedInFull) {
  // 99 distinct elements plus the array itself: 100 values per field.
  const Document doc{{"a", array_of_ints(0, 99)}, {"b", array_of_ints(1000, 99)}};
  // 100 x 100 = 10000 combinations reach the cap exactly, and that is still accepted.
  EXPECT_EQ(keys_of(doc, {{"a", i32(1)}, {"b", i32(1)}}).size(), 10000u);
}

TEST(IndexKeys, PassingTheCapRefusesTheDocument) {
  // 200 x 100 combinations: refused whole rather than indexed in part.
  const Document doc{{"a", array_of_ints(0, 199)}, {"b", array_of_ints(1000, 99)}};
  auto k = index_keys_for_doc(doc, {{"a", i32(1)}, {"b", i32(1)}}, false);
  ASSERT_FALSE(k);
  EXPECT_TRUE(k.error().is(StorageErrorKind::UnsupportedValue));
  // Repeats do not count toward the cap.
  core::Array repeated;
  // i % 10 leaves ten distinct numbers, which with the array itself make 11 values. The other
  // field has 9 + 1 = 10, so 110 combinations remain from an array of 20000 elements.
  for (int i = 0; i < 20000; ++i) repeated.push_back(i32(i % 10));
  EXPECT_EQ(keys_of({{"a", Value(repeated)}, {"b", array_of_ints(0, 9)}},
                    {{"a", i32(1)}, {"b", i32(1)}})
                .size(),
            110u);
}

TEST(IndexKeys, RepeatedValuesKeepTheirFirstPlaceAtEverySize) {
  // Short arrays and long ones take different ways to drop repeats; equal
  // encodings (1 and 1.0) are repeats too.
  for (int length : {3, 16, 17, 40}) {
    core::Array a;
    for (int i = 0; i < length; ++i) {
      // (i * 7) % 5 runs 0, 2, 4, 1, 3 and starts again, while every third element is a double. As
      // 5 and 3 share no factor, a longer array meets the same number in both types: 0 is an
      // integer at i = 0 and a double at i = 10.
      a.push_back(i % 3 == 1 ? dbl(static_cast<double>((i * 7) % 5)) : i32((i * 7) % 5));
    }
    const Value whole(a);
    // The expected list comes from a plain search over the encodings seen so far, which keeps the
    // first place of each, with the whole array last.
    std::vector<core::Bytes> expected;
    for (const Value& v : a) {
      core::Bytes k = sk(v);
      if (std::find(expected.begin(), expected.end(), k) == expected.end()) expected.push_back(k);
    }
    expected.push_back(sk(whole));
    EXPECT_EQ(keys_of({{"a", whole}}, {{"a", i32(1)}}), expected) << length;
  }
}

// The cap limits combinations across fields, so a single field may pass 10000 keys: here 20000
// elements and the array itself.
TEST(IndexKeys, OneFieldHasNoCap) {
  EXPECT_EQ(keys_of({{"a", array_of_ints(0, 20000)}}, {{"a", i32(1)}}).size(), 20001u);
}

TEST(IndexKeys, PartialFilterDecidesWhetherTheDocumentIsFiled) {
  IndexWriteSpec spec = plain_index("a", {{"a", i32(1)}});
  spec.partial_filter = Document{{"a", doc({{"$gt", i32(5)}})}};
  auto in = index_entry_keys({{"a", i32(6)}}, spec, 1);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->size(), 1u);
  // A document outside the filter is a success with no keys, which callers must tell apart from an
  // error.
  auto out = index_entry_keys({{"a", i32(5)}}, spec, 1);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());

  // A filter that cannot be evaluated is an error. Treating it as no match would silently leave
  // documents out of the index.
  spec.partial_filter = Document{{"$where", str("true")}};
  auto unsupported = index_entry_keys({{"a", i32(6)}}, spec, 1);
  ASSERT_FALSE(unsupported);
  EXPECT_TRUE(unsupported.error().is(StorageErrorKind::QueryUnsupported));
}

// Any key field can make the document multikey, and an empty array is enough. An array in c does
// not count, because no key path goes through it.
TEST(IndexKeys, MultikeyTestFollowsTheKeyFields) {
  EXPECT_TRUE(doc_is_multikey({{"b", arr({i32(1)})}}, {{"a", i32(1)}, {"b", i32(1)}}));
  EXPECT_TRUE(doc_is_multikey({{"a", arr({})}}, {{"a", i32(1)}}));
  EXPECT_FALSE(doc_is_multikey({{"a", doc({{"b", i32(1)}})}, {"c", arr({})}}, {{"a.b", i32(1)}}));
}

}  // namespace
}  // namespace orvandel::storage
