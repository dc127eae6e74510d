// The geospatial query operators: $near, $nearSphere, $geoWithin and
// $geoIntersects.
#pragma once

#include <string_view>

#include "core/bson/value.hpp"
#include "core/query/match_result.hpp"
#include "core/query/path_values.hpp"

namespace orvandel::core {

// True for the names match_geo answers for.
bool is_geo_operator(std::string_view name);

// The operator `name` with its operand against the values at a field.
// `operators` is the whole operator document the operator stands in, where
// $near and $nearSphere find $maxDistance and $minDistance.
Outcome<bool> match_geo(std::string_view name, const PathValues& path_values, const Value& operand,
                        const Document& operators);

}  // namespace orvandel::core
