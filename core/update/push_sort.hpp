// The ordering of "$push" with "$sort": whole elements by a direction (1 or
// -1), or documents by a {field path: 1 or -1, ...} sort document. Sorting is
// stable in both directions and refuses lists holding a value the value order
// does not rank totally (booleans, NaN, decimals, ...).
//
// Contract: pure functions, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "core/update/operators.hpp"

namespace orvandel::core {

struct PushSortField {
  std::string path;
  int direction;  // 1 or -1
};

// None when a value is not an Int32, Int64 or integral Double equal to 1 or
// -1.
std::optional<std::vector<PushSortField>> parse_push_sort_spec(const Document& spec);

// Whether `a` sorts before `b` on one field: the value at `path` of a
// document element (Null when absent), or the element itself otherwise.
bool push_sort_by_field_less(std::string_view path, int direction, const Value& a,
                             const Value& b);

// Sorts `elements` in place by the "$sort" value `spec`; on Unsupported
// nothing has moved.
[[nodiscard]] Outcome<void> push_sort_array(Array& elements, const Value& spec);

}  // namespace orvandel::core
