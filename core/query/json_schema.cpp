#include "core/query/json_schema.hpp"

#include "core/query/json_schema_validate.hpp"

namespace orvandel::core {

MatchResult match_json_schema(const Document& document, const Value& schema) {
  return validate_json_schema(Value(document), schema);
}

}  // namespace orvandel::core
