// The one sort for orders that are not strict weak orderings (compare_values
// with NaNs or mixed rank-5 values, and comparators built on it).
//
// A bottom-up stable merge sort: it makes a fixed number of passes and every
// index it touches is computed from the range's size alone, so it finishes
// and stays in bounds whatever the comparator answers. With a consistent
// comparator the result is the stable sorted order; with an inconsistent one
// the result is a permutation of the input.
//
// The comparator is either `bool before(const T& a, const T& b)` ("a sorts
// strictly before b") or a three-way `Order cmp(const T& a, const T& b)`,
// where only Less counts as "before". Equal elements keep their input order.
// Elements are moved, never copied; a comparator that throws leaves the range
// holding valid but unspecified values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/compare.hpp"

namespace orvandel::core {

namespace merge_sort_detail {

template <class Cmp, class T>
bool before(Cmp& cmp, const T& a, const T& b) {
  using R = std::invoke_result_t<Cmp&, const T&, const T&>;
  if constexpr (std::is_same_v<std::remove_cvref_t<R>, Order>) {
    return cmp(a, b) == Order::Less;
  } else {
    return static_cast<bool>(cmp(a, b));
  }
}

}  // namespace merge_sort_detail

template <std::ranges::random_access_range R, class Cmp>
void stable_merge_sort(R&& range, Cmp cmp) {
  using T = std::ranges::range_value_t<R>;
  auto first = std::ranges::begin(range);
  const std::size_t n = static_cast<std::size_t>(std::ranges::size(range));
  if (n < 2) return;

  std::vector<T> src;
  src.reserve(n);
  for (std::size_t i = 0; i < n; ++i) src.push_back(std::move(first[i]));
  std::vector<T> dst;
  dst.reserve(n);

  for (std::size_t width = 1; width < n; width = width > n / 2 ? n : width * 2) {
    dst.clear();
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid;
      while (i < mid && j < hi) {
        // The right element goes first only when it is strictly before the
        // left one, which keeps equal elements in input order.
        if (merge_sort_detail::before(cmp, std::as_const(src[j]), std::as_const(src[i]))) {
          dst.push_back(std::move(src[j++]));
        } else {
          dst.push_back(std::move(src[i++]));
        }
      }
      while (i < mid) dst.push_back(std::move(src[i++]));
      while (j < hi) dst.push_back(std::move(src[j++]));
    }
    std::swap(src, dst);
  }

  for (std::size_t i = 0; i < n; ++i) first[i] = std::move(src[i]);
}

}  // namespace orvandel::core
