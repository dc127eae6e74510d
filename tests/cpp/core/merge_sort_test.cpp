/*
 * Checks stable_merge_sort under two kinds of comparator. Consistent ones must give a sorted
 * result with equal elements in input order; inconsistent ones only have to give back every
 * element once. Items in the stability and Value tests carry their input index beside the key, and
 * the checks read that index after the sort. The second half feeds in Values from random_value,
 * ordered by compare_values.
 */
#include "core/merge_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/cpp/core/value_builders.hpp"

namespace orvandel::core {
namespace {

TEST(StableMergeSort, SortsAndKeepsEqualElementsInInputOrder) {
  std::vector<std::pair<int, int>> v;
  std::mt19937 rng(7);
  for (int i = 0; i < 1000; ++i) v.emplace_back(static_cast<int>(rng() % 10), i);
  auto expected = v;
  // The projection sorts on first alone. Whole pairs are compared below, so two equal keys in
  // swapped order fail the test.
  std::ranges::stable_sort(expected, {}, &std::pair<int, int>::first);
  stable_merge_sort(v, [](const auto& a, const auto& b) { return a.first < b.first; });
  EXPECT_EQ(v, expected);
}

TEST(StableMergeSort, AcceptsThreeWayComparatorAndSpans) {
  std::vector<int> v{5, 3, 9, 1, 3, 0};
  // The span covers 3, 9, 1, 3, which become 1, 3, 3, 9; the 5 before it and the 0 after it must
  // stay put.
  stable_merge_sort(std::span(v).subspan(1, 4), [](int a, int b) {
    return a < b ? Order::Less : a == b ? Order::Equal : Order::Greater;
  });
  EXPECT_EQ(v, (std::vector<int>{5, 1, 3, 3, 9, 0}));
}

// unique_ptr cannot be copied, so this compiles only if the sort moves elements. The three calls
// see 0, 1 and 2 elements.
TEST(StableMergeSort, MoveOnlyElementsAndTinyRanges) {
  std::vector<std::unique_ptr<int>> v;
  stable_merge_sort(v, [](const auto& a, const auto& b) { return *a < *b; });
  v.push_back(std::make_unique<int>(2));
  stable_merge_sort(v, [](const auto& a, const auto& b) { return *a < *b; });
  v.push_back(std::make_unique<int>(1));
  stable_merge_sort(v, [](const auto& a, const auto& b) { return *a < *b; });
  EXPECT_EQ(*v[0], 1);
  EXPECT_EQ(*v[1], 2);
}

// Comparators that are no order at all: random answers, always true, and
// answers that contradict themselves. The sort must finish with a permutation.
TEST(StableMergeSort, ArbitraryComparatorGivesPermutation) {
  std::mt19937 rng(11);
  for (int n : {0, 1, 2, 3, 7, 64, 65, 1000}) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i) v[i] = i;
    auto random_answers = [&rng](int, int) { return (rng() & 1) != 0; };
    stable_merge_sort(v, random_answers);
    stable_merge_sort(v, [](int, int) { return true; });
    // Four values, one more than the Less, Equal and Greater named in these tests. v is not reset
    // between the three sorts, so a loss in any of them shows in the check at the end.
    stable_merge_sort(v, [&rng](int, int) { return static_cast<Order>(rng() % 4); });
    auto sorted = v;
    std::ranges::sort(sorted);
    for (int i = 0; i < n; ++i) ASSERT_EQ(sorted[i], i);
  }
}

}  // namespace
}  // namespace orvandel::core

// ------------------------------------------------ with the value order

namespace orvandel::core {
namespace {

using namespace testing_values;

// Draws one of 24 kinds; default is reached only by 23. Containers recurse with depth + 1 and turn
// into Null once depth is 3, which bounds the nesting. The small value ranges make ties frequent.
Value random_value(std::mt19937& rng, int depth = 0) {
  switch (rng() % 24) {
    case 0: return nan_value();
    case 1: return dec("NaN");
    // The cast comes before the subtraction because rng() is unsigned: 0 - 3 would wrap instead of
    // giving -3.
    case 2: return i32(static_cast<std::int32_t>(rng() % 7) - 3);
    case 3: return i64(static_cast<std::int64_t>(rng() % 7) - 3);
    case 4: return dbl(static_cast<double>(rng() % 13) / 2 - 3);
    case 5: return dec(std::to_string(static_cast<int>(rng() % 7) - 3) + ".0");
    // Gives 2^53, 2^53 + 1 or 2^53 + 2; the middle one has no exact double.
    case 6: return i64((std::int64_t{1} << 53) + static_cast<std::int64_t>(rng() % 3));
    // Both rng() calls are arguments of one constructor, whose evaluation order is unspecified, so
    // a seed can give different strings on different compilers.
    case 7: return str(std::string(rng() % 3, static_cast<char>('a' + rng() % 2)));
    case 8: return Value(Symbol{"s"});
    case 9: return Value(JavaScriptCode{std::string(1, static_cast<char>('a' + rng() % 3))});
    case 10: return Value(Undefined{});
    case 11: return Value(DbPointer{"d.c", ObjectId{}});
    case 12:
      return depth > 2 ? Value(Null{}) : doc({{"a", random_value(rng, depth + 1)}});
    case 13:
      return depth > 2 ? Value(Null{})
                       : arr({random_value(rng, depth + 1), random_value(rng, depth + 1)});
    case 14: return bin(static_cast<std::uint8_t>(rng() % 3), std::string(1, 'x'));
    case 15: return oid(static_cast<std::uint8_t>(rng() % 3));
    case 16: return Value(rng() % 2 == 0);
    case 17: return Value(DateTime{static_cast<std::int64_t>(rng() % 5) - 2});
    case 18: return Value(Timestamp{static_cast<std::uint32_t>(rng() % 3), 0});
    case 19: return regex("a", "");
    case 20: return Value(MinKey{});
    case 21: return Value(MaxKey{});
    case 22: return Value(Null{});
    default: return inf_value(rng() % 2 == 0 ? 1 : -1);
  }
}

// NaNs and mixed rank-5 values make compare_values inconsistent: the sort
// must still finish, stay in bounds (ASan checks) and keep every element.
TEST(StableMergeSortValues, InconsistentValueOrderGivesPermutation) {
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    const std::size_t n = rng() % 200;
    std::vector<std::pair<std::size_t, Value>> items;
    for (std::size_t i = 0; i < n; ++i) items.emplace_back(i, random_value(rng));
    const auto original = items;
    if (round % 2 == 0) {
      stable_merge_sort(items, [](const auto& a, const auto& b) {
        return compare_values(a.second, b.second);
      });
    } else {
      stable_merge_sort(items, [](const auto& a, const auto& b) {
        return compare_values(a.second, b.second) == Order::Less;
      });
    }
    ASSERT_EQ(items.size(), n);
    // With n items, distinct indices below n mean that none is missing. The range check stands
    // before seen[index], so a bad index ends the test first.
    std::vector<bool> seen(n, false);
    for (const auto& [index, value] : items) {
      ASSERT_LT(index, n);
      ASSERT_FALSE(seen[index]);
      seen[index] = true;
      ASSERT_TRUE(identical(value, original[index].second));
    }
  }
}

// Where compare_values is consistent (values is_supported_for_compare
// accepts), the result is sorted and stable.
TEST(StableMergeSortValues, SupportedValuesEndSortedAndStable) {
  std::mt19937 rng(5);
  std::vector<std::pair<std::size_t, Value>> items;
  for (std::size_t i = 0; items.size() < 500; ++i) {
    Value v = random_value(rng);
    // i counts rejected draws too, so stored indices have gaps but still rise, which is all the
    // stability check needs.
    if (is_supported_for_compare(v)) items.emplace_back(i, std::move(v));
  }
  stable_merge_sort(items, [](const auto& a, const auto& b) {
    return compare_values(a.second, b.second);
  });
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    const Order c = compare_values(items[i].second, items[i + 1].second);
    ASSERT_NE(c, Order::Greater) << i;
    if (c == Order::Equal) {
      ASSERT_LT(items[i].first, items[i + 1].first) << i;
    }
  }
}

}  // namespace
}  // namespace orvandel::core
