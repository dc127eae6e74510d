// Value helpers that $jsonSchema validation shares with the type operators.
#pragma once

#include <optional>

#include "core/bson/value.hpp"
#include "core/compare.hpp"

namespace orvandel::core {

// A numeric bound check: compare_scalars (a, b) when b is a Double, Int32 or
// Int64 and the comparison is decided; Incomparable otherwise (b of any
// other kind included).
Order schema_number_cmp(const Value& a, const Value& b);

// A byte key that is equal for two values exactly when they count as the same
// array item for uniqueItems: numbers by value whatever their type ('n' +
// sort key), arrays ('a') and documents ('d', field order counting) by their
// parts with length prefixes, every other value 's' + its sort key. None
// when any part has no sort key (Symbol, Undefined, DBPointer, code with
// scope).
std::optional<Bytes> canonical_value_key(const Value& value);

}  // namespace orvandel::core
