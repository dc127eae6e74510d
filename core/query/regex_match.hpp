// Regular-expression matching of candidates: $regex, a plain
// regular-expression operand, and regular expressions inside $in, $nin and
// $all.
#pragma once

#include "core/bson/value.hpp"
#include "core/query/candidates.hpp"
#include "core/query/match_result.hpp"

namespace orvandel::core {

// The pattern (a String, or a regular expression with its own options) with
// the options (a String, or null for none) against each present candidate in
// order: a String matches when the pattern is found in it, an Array when one
// of its String elements does; other kinds never match. Unsupported when the
// pattern does not compile, and when matching a subject fails inside the
// engine (a backtracking limit): such a failure proves nothing about the
// subject, so it is not taken as "no match".
MatchResult match_regex_values(const Candidates& candidates, const Value& pattern,
                               const Value* options);

}  // namespace orvandel::core
