// The geospatial query operators: $near, $nearSphere, $geoWithin and
// $geoIntersects, each against the values at one field path.
//
// Contract: pure; a stored value that is not a geometry is skipped, never
// reported. Unsupported answers:
//  - an operand of a form these functions do not read (see each function);
//  - a $geoWithin / $geoIntersects shape, or a candidate geometry compared
//    with it by DE-9IM, that GEOS cannot build or relate, or that holds a NaN
//    or infinite coordinate (geos_relate.hpp). Circles and distances need no
//    geometry library and follow their own NaN rules below.
// PathValues are tried in order and the first one that decides ends the
// search (true, or unsupported for a geometry that cannot be related).
#pragma once

#include <optional>

#include "core/bson/value.hpp"
#include "core/query/match_result.hpp"
#include "core/query/path_values.hpp"

namespace orvandel::core {

// "$near" (spherical false) and "$nearSphere" (spherical true). `max_distance`
// and `min_distance` are the "$maxDistance" / "$minDistance" written beside
// the operator, or null.
//  - GeoJSON form {$geometry: Point, $maxDistance?, $minDistance?}: great-
//    circle distance in meters for both operators, bounds read from inside
//    the operand. A bound beside the operator in this form is unsupported:
//    its unit is ambiguous and ignoring it would widen the result.
//  - Legacy form [x, y] or [x, y, max]: a bound beside the operator replaces
//    the third element. $near measures flat distance in coordinate units;
//    $nearSphere measures great-circle distance with bounds in radians.
// A NaN distance passes every maximum, and a minimum only in the spherical
// test.
Outcome<bool> match_near(const PathValues& path_values, const Value& operand,
                         const Value* max_distance, const Value* min_distance, bool spherical);

// "$geoWithin" with $geometry, $box, $polygon (DE-9IM within), $center
// (every coordinate at flat distance <= r) or $centerSphere (every
// coordinate at angular distance <= r radians). A geometry without
// coordinates is within every circle; a NaN distance never is.
Outcome<bool> match_geo_within(const PathValues& path_values, const Value& operand);

// "$geoIntersects" with a shape read from an operand holding "$geometry";
// a circle is unsupported.
Outcome<bool> match_geo_intersects(const PathValues& path_values, const Value& operand);

// A "$maxDistance" / "$minDistance" inside a GeoJSON $near operand.
struct DistanceArg {
  bool supported = true;
  std::optional<double> value;  // absent when the argument is absent
};
DistanceArg optional_distance_arg(const Value* value);

}  // namespace orvandel::core
