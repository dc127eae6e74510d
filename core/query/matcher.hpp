// The query matcher: does a decoded document satisfy a filter?
//
// A filter's clauses are taken in stored order; names beginning with '$' are
// top-level operators ($or, $and, $nor, $expr, $comment, $jsonSchema), any
// other name (the empty one included) is a dotted field path whose
// values at the path (path_values.hpp) are tested against the clause's operand.
// Results are computed in order and the first that is not true decides, so
// a clause that would be unsupported is never reached after a false.
//
// Contract: pure and thread-safe; the document, filter and variables are
// only read. Recursion follows the nesting of the filter, which the decoder
// bounds by kMaxNestingDepth. matches_raw (raw_matcher.hpp) gives the same
// answers on encoded documents.
#pragma once

#include <optional>
#include <string_view>

#include "core/bson/value.hpp"
#include "core/expressions/eval.hpp"
#include "core/query/match_result.hpp"
#include "core/query/path_values.hpp"
#include "core/query/regex_match.hpp"

namespace orvandel::core {

// `variables` are visible to $expr; the storage passes none. A call that
// tests many documents against one filter passes the query's `regexes`, so
// that each pattern is compiled once; the forms without compile afresh.
Outcome<bool> matches(const Document& document, const Document& filter, const Document& variables,
                      QueryRegexes& regexes);
Outcome<bool> matches(const Document& document, const Document& filter, const Document& variables);
Outcome<bool> matches(const Document& document, const Document& filter);

// One clause of a filter. Also used by positional updates, $pull,
// $elemMatch and the raw matcher. The form without variables is what the
// update engine asks: whether a document satisfies one clause as it would at
// the top level of a query (positional "$" matching and $pull conditions).
Outcome<bool> match_clause(const Document& document, std::string_view name, const Value& operand,
                           const Document& variables, QueryRegexes& regexes);
Outcome<bool> match_clause(const Document& document, std::string_view name, const Value& operand,
                           const Document& variables);
Outcome<bool> match_clause(const Document& document, std::string_view name, const Value& operand);

// $expr: the expression evaluated against the root, by its truthiness
// (query_truthiness); unsupported when it has no value or no truthiness.
Outcome<bool> match_expr(const ExprRoot& root, const Value& expression, const Document& variables);
// The answer of $expr for the value its expression gave.
Outcome<bool> match_expr_value(const std::optional<Value>& value);

// The operand of one field path against the values at its path: a regular
// expression matches as a pattern, an operator document runs its operators
// in stored order, anything else is equality with the whole operand.
Outcome<bool> match_field_operators(const PathValues& path_values, const Value& operand,
                                    QueryRegexes& regexes);

// "$options" needs "$regex" beside it and may hold only the letters imsux;
// an operator document that breaks this is unsupported as a whole.
bool options_are_valid(const Document& operators);

// The operators of an operator document against the values at the path, in stored
// order (the first result that is not true decides).
Outcome<bool> match_operators(const PathValues& path_values, const Document& operators,
                              QueryRegexes& regexes);

// A non-empty Document every field name of which is non-empty and begins
// with '$'. Any other Document operand is a plain value; any other value is
// no operator document.
bool is_operator_document(const Document& operand);
bool is_operator_document(const Value& operand);

// The truthiness $expr and $exists read: Double not zero (NaN true), Int32 or
// Int64 not zero, a Boolean itself, Null false, and every other value true
// except Decimal128, which is not decided (none): every Decimal128, zero
// included, would count as true, which is not what a filter writer means by
// a zero.
std::optional<bool> query_truthiness(const Value& value);

}  // namespace orvandel::core
