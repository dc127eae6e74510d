/*
 * Hands one clause to the query matcher and returns its result unchanged.
 */
#include "core/update/clause.hpp"

#include "core/query/matcher.hpp"

namespace orvandel::core {

MatchResult update_match_clause(const Document& document, std::string_view name,
                                const Value& operand) {
  // Built once, on the first call, then shared by later ones.
  static const Document kNoVariables;
  return match_clause(document, name, operand, kNoVariables);
}

}  // namespace orvandel::core
