// Regular-expression matching of the values at a path: $regex, a plain
// regular-expression operand, and regular expressions inside $in, $nin and
// $all.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "core/bson/value.hpp"
#include "core/query/match_result.hpp"
#include "core/query/path_values.hpp"
#include "core/regexutil.hpp"

namespace orvandel::core {

// The regular expressions of one query. Each pattern (with its options) is
// compiled at its first use and kept for the rest of the query, so that a
// scan compiles it once rather than once per document; a pattern that does
// not compile is remembered as such. A pattern first used by a later
// document is compiled then, exactly where a fresh compilation would have
// happened. Lives for one call and one thread; nothing outlives the call.
class QueryRegexes {
 public:
  // The pattern compiled with the options (as compile_regex takes them), or
  // null when it does not compile. The pointer stays valid as long as this.
  const CompiledRegex* get(const Value& pattern, const Value* options);

 private:
  struct Entry {
    Value pattern;
    std::optional<Value> options;
    std::optional<CompiledRegex> compiled;
  };
  bool holds(const Entry& entry, const Value& pattern, const Value* options) const;

  std::deque<Entry> entries_;  // grows without moving what it holds
  // Where each (pattern, options) pair was last met, so that a filter with
  // many patterns finds each one without a walk over all of them; a hit is
  // still checked by contents.
  std::map<std::pair<const Value*, const Value*>, std::size_t> by_address_;
};

// The pattern (a String, or a regular expression with its own options) with
// the options (a String, or null for none) against each present candidate in
// order: a String matches when the pattern is found in it, an Array when one
// of its String elements does; other kinds never match. Unsupported when the
// pattern does not compile, and when matching a subject fails inside the
// engine (a backtracking limit): such a failure proves nothing about the
// subject, so it is not taken as "no match".
Outcome<bool> match_regex_values(const PathValues& path_values, const Value& pattern,
                                 const Value* options, QueryRegexes& regexes);

}  // namespace orvandel::core
