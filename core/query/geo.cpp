#include "core/query/geo.hpp"

namespace orvandel::core {

bool is_geo_operator(std::string_view name) {
  return name == "$near" || name == "$nearSphere" || name == "$geoWithin" ||
         name == "$geoIntersects";
}

// Shapes are not evaluated natively yet: the host answers these operators.
MatchResult match_geo(std::string_view name, const Candidates& candidates, const Value& operand,
                      const Document& operators) {
  return MatchResult::Unsupported;
}

}  // namespace orvandel::core
