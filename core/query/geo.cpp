/*
 * Routes a geospatial operator to its matcher by name; is_geo_operator and match_geo spell out the
 * same four names and must change together.
 */
#include "core/query/geo.hpp"

#include "core/query/geo_predicates.hpp"

namespace orvandel::core {

bool is_geo_operator(std::string_view name) {
  return name == "$near" || name == "$nearSphere" || name == "$geoWithin" ||
         name == "$geoIntersects";
}

Outcome<bool> match_geo(std::string_view name, const PathValues& path_values, const Value& operand,
                        const Document& operators) {
  if (name == "$near" || name == "$nearSphere") {
    // The last flag matters only for an array operand; a GeoJSON operand is measured on the sphere
    // either way.
    return match_near(path_values, operand, operators.get("$maxDistance"),
                      operators.get("$minDistance"), name == "$nearSphere");
  }
  if (name == "$geoWithin") return match_geo_within(path_values, operand);
  if (name == "$geoIntersects") return match_geo_intersects(path_values, operand);
  return unsupported;
}

}  // namespace orvandel::core
