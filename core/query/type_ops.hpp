// $type: does a field hold a value of one of the given types?
#pragma once

#include <optional>
#include <string_view>

#include "core/bson/value.hpp"
#include "core/query/match_result.hpp"
#include "core/query/path_values.hpp"

namespace orvandel::core {

// Whether `value` is of the type a type operand names: a String is a type
// name ("double", "string", ..., "number" for the four numeric kinds); an
// Int32 or Int64 is a type code; an integral Double is a code (saturating to
// 64 bits), a fractional one names nothing. Any other type operand matches
// nothing. Every BSON kind answers to its own name and code (MinKey to
// "minKey" and -1, MaxKey to "maxKey" and 127, Undefined to "undefined" and
// 6, and so on). No validation: $type validates first; $jsonSchema bsonType
// calls this too.
bool value_has_type(const Value& value, const Value& type_operand);

// The aliases "long" (code 18), "decimal" (code 19) and "number" (no code):
// true when `value` is of the alias's kind and the type operand is its name
// or its code. `name` or `code` carries the type operand, the other none.
bool type_alias_matches(const Value& value, std::optional<std::string_view> name,
                        std::optional<std::int64_t> code);

// True for a known type name, or a valid code (-1, 127, 1 to 19) given as an
// Int32, an Int64 or a finite integral Double.
bool is_valid_type_operand(const Value& type_operand);

// $type with its value (one type operand or an Array of them): unsupported
// when a type operand is not valid; true when a present candidate, or an
// element of an array candidate (one level), has one of the types.
Outcome<bool> match_type(const PathValues& path_values, const Value& value);

}  // namespace orvandel::core
