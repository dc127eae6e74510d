// Equality as the query language has it: $eq, $ne, plain operands, $in and
// $nin.
//
// Different from values_equal (compare.hpp): a Boolean equals only a Boolean
// (true is not 1), Decimal128 takes part through exact decimal forms,
// document operands compare field by field in stored order, and a regular
// expression, Undefined or DBPointer operand cannot be decided natively.
#pragma once

#include "core/bson/value.hpp"
#include "core/compare.hpp"
#include "core/query/match_result.hpp"
#include "core/query/path_values.hpp"
#include "core/query/regex_match.hpp"

namespace orvandel::core {

// `candidate` (a present value) against the operand:
//  - a Document operand: a Document with the same fields in the same order,
//    values equal by this function; an Array operand: an Array of the same
//    length, element by element; the first pair not Equal decides;
//  - a regular expression, Undefined or DBPointer on both sides: unsupported;
//    JavaScript code, code with scope, Symbol: same kind by text (and scope);
//    any of those six as operand against another kind: unsupported;
//  - Booleans only against Booleans; numbers by exact value across types
//    (NaN equals nothing); otherwise same kind and same content.
Outcome<bool> query_values_equal(const Value& candidate, const Value& operand);

// Exact decimal forms equal: NaN never, infinities by sign, zero with zero,
// finite forms by sign, digits and exponent.
bool exact_reprs_equal(const ExactNumber& x, const ExactNumber& y);

// $eq: true when a candidate (a whole array first, then its elements, one
// level deep) equals the operand, or when a candidate is missing and the
// operand is Null. An empty list gives false.
Outcome<bool> match_equality(const PathValues& path_values, const Value& operand);

// One element of $in / $nin: a regular expression matches as a pattern
// (without options), anything else by match_equality.
Outcome<bool> match_implicit_equality(const PathValues& path_values, const Value& operand,
                                      QueryRegexes& regexes);

// True when one of the values is a Document with a '$'-prefixed top-level
// field name.
bool has_dollar_keys(const Array& values);

}  // namespace orvandel::core
