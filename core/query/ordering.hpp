// Ordering as the query language has it: $gt, $gte, $lt, $lte.
//
// Values of different kinds are incomparable (never match), except numbers
// across the four numeric types and the text-like kinds (String, JavaScript
// code, Symbol) among themselves. Documents and arrays order as wholes by
// value_less_than (compare.hpp).
#pragma once

#include <optional>
#include <string_view>

#include "core/bson/value.hpp"
#include "core/compare.hpp"
#include "core/query/match_result.hpp"
#include "core/query/path_values.hpp"

namespace orvandel::core {

// What an ordering operator wants of the outcome (which is Less, Equal or
// Greater when the predicate sees it).
using OrderingPredicate = bool (*)(Order);
bool ordering_is_gt(Order c);
bool ordering_is_ge(Order c);
bool ordering_is_lt(Order c);
bool ordering_is_le(Order c);

// `candidate` (a present value) against the operand: Less/Equal/Greater,
// Incomparable (no order between them: different kinds, a NaN, two Nulls,
// two regular expressions, MinKey, MaxKey), or unsupported.
Outcome<Order> query_compare(const Value& candidate, const Value& operand);

// Each present candidate, and then each element of an array candidate (one
// level), through query_compare: the first outcome the predicate accepts
// gives true, an unsupported outcome met first gives unsupported.
Outcome<bool> match_ordering(const PathValues& path_values, const Value& operand,
                             OrderingPredicate predicate);

// The text of a String, JavaScript code (with or without scope) or Symbol;
// none for other kinds.
std::optional<std::string_view> string_like_text(const Value& value);

}  // namespace orvandel::core
