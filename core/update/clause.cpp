#include "core/update/clause.hpp"

namespace orvandel::core {

// Until the query matcher is linked in, no clause is decided natively: the
// positional "$" finds no element and "$pull" conditions are unsupported,
// so such updates go to the host.
MatchResult update_match_clause(const Document&, std::string_view, const Value&) {
  return MatchResult::Unsupported;
}

}  // namespace orvandel::core
