// Stable sorts of values by compare_values, for $sortArray and the set
// operators. Every value must be accepted by is_supported_for_compare (the
// caller checks); the sort is stable, so Equal values keep their order.
#pragma once

#include <string_view>

#include "core/bson/value.hpp"

namespace orvandel::core::expr {

// Sorts the values by themselves, ascending or descending.
void sort_values(Array& values, bool descending);

// The sort key of a value for a field path: for a Document the value at the
// path (Null when there is none), for anything else the value itself.
const Value& sort_key_for_path(const Value& value, std::string_view path);

// Sorts the values by their sort keys for the path.
void sort_by_field(Array& values, std::string_view path, bool descending);

}  // namespace orvandel::core::expr
