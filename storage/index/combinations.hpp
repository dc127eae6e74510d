// Walks the cartesian product of several lists by their sizes, the first
// list varying slowest and the last fastest, as compound index keys are
// built. Header-only.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "storage/index/keys.hpp"

namespace orvandel::storage {

// The number of combinations, or none when it passes kMaxKeyCombinations.
inline std::optional<std::size_t> bounded_combinations(const std::vector<std::size_t>& sizes) {
  std::size_t n = 1;
  for (std::size_t size : sizes) {
    n *= size;
    if (n > kMaxKeyCombinations) return std::nullopt;
  }
  return n;
}

// Calls visit(positions) once per combination while it answers true; every
// size must be at least 1.
template <class Visit>
void for_each_combination(const std::vector<std::size_t>& sizes, Visit&& visit) {
  std::vector<std::size_t> at(sizes.size(), 0);
  while (true) {
    if (!visit(static_cast<const std::vector<std::size_t>&>(at))) return;
    std::size_t i = sizes.size();
    while (true) {
      if (i == 0) return;  // every position wrapped: all visited
      --i;
      if (++at[i] < sizes[i]) break;
      at[i] = 0;
    }
  }
}

}  // namespace orvandel::storage
