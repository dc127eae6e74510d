// $jsonSchema as a top-level filter clause.
#pragma once

#include "core/bson/value.hpp"
#include "core/query/match_result.hpp"

namespace orvandel::core {

// Whether the whole document satisfies the schema; Unsupported for schema
// keywords or forms that are not validated natively.
MatchResult match_json_schema(const Document& document, const Value& schema);

}  // namespace orvandel::core
