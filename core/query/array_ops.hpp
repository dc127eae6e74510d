// The array query operators: $all, $elemMatch and $size.
#pragma once

#include "core/bson/value.hpp"
#include "core/query/match_result.hpp"
#include "core/query/path_values.hpp"
#include "core/query/regex_match.hpp"

namespace orvandel::core {

// $all: true when one present candidate satisfies every listed element
// against its pool (an array's elements, else the value alone): a regular
// expression matches some pool value as a pattern; {$elemMatch: ...} needs
// the candidate to be an array with a matching element; anything else must
// equal some pool value by values_equal (so true equals 1 here). An empty
// list matches nothing. Unsupported for a value that is not an Array, for
// '$'-named documents mixed with anything but one-field $elemMatch
// documents, and for any step that answers unsupported.
Outcome<bool> match_all(const PathValues& path_values, const Value& value, QueryRegexes& regexes);

// $elemMatch with a Document value: an operator document tests each element
// of each array candidate as the single candidate of those operators; any
// other document is a sub-filter that each Document element must satisfy
// (its $expr sees the element as root, with no variables).
Outcome<bool> match_elem_match(const PathValues& path_values, const Document& value,
                               QueryRegexes& regexes);

// $size: true when a candidate is an array of exactly n elements. n is an
// Int32, an Int64 or a finite integral Double; anything else, or a negative
// n, is unsupported.
Outcome<bool> match_size(const PathValues& path_values, const Value& value);

}  // namespace orvandel::core
