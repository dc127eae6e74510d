// The one query-matcher service the update engine uses: whether a document
// satisfies one filter clause (name: operand) as it would at the top level of
// a query, with no variables and no collation. Positional "$" matching and
// "$pull" conditions go through it.
#pragma once

#include <string_view>

#include "core/bson/value.hpp"
#include "core/query/match_result.hpp"

namespace orvandel::core {

MatchResult update_match_clause(const Document& document, std::string_view name,
                                const Value& operand);

}  // namespace orvandel::core
