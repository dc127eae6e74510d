#include "core/query/json_schema.hpp"

namespace orvandel::core {

// Schemas are not validated natively yet: the host validates them.
MatchResult match_json_schema(const Document& document, const Value& schema) {
  return MatchResult::Unsupported;
}

}  // namespace orvandel::core
