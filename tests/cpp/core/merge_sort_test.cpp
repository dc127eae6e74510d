#include "core/merge_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orvandel::core {
namespace {

TEST(StableMergeSort, SortsAndKeepsEqualElementsInInputOrder) {
  std::vector<std::pair<int, int>> v;
  std::mt19937 rng(7);
  for (int i = 0; i < 1000; ++i) v.emplace_back(static_cast<int>(rng() % 10), i);
  auto expected = v;
  std::ranges::stable_sort(expected, {}, &std::pair<int, int>::first);
  stable_merge_sort(v, [](const auto& a, const auto& b) { return a.first < b.first; });
  EXPECT_EQ(v, expected);
}

TEST(StableMergeSort, AcceptsThreeWayComparatorAndSpans) {
  std::vector<int> v{5, 3, 9, 1, 3, 0};
  stable_merge_sort(std::span(v).subspan(1, 4), [](int a, int b) {
    return a < b ? CmpOutcome::Less : a == b ? CmpOutcome::Equal : CmpOutcome::Greater;
  });
  EXPECT_EQ(v, (std::vector<int>{5, 1, 3, 3, 9, 0}));
}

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
    stable_merge_sort(v, [&rng](int, int) { return static_cast<CmpOutcome>(rng() % 5); });
    auto sorted = v;
    std::ranges::sort(sorted);
    for (int i = 0; i < n; ++i) ASSERT_EQ(sorted[i], i);
  }
}

}  // namespace
}  // namespace orvandel::core
