// What the geospatial indexes need of stored values and query shapes: the
// point of a stored value, bounding rectangles, and 2d grid keys.
//
// Contract: pure functions; what cannot be read gives none.
//  - `parse_point` returns the coordinate as stored: it may be NaN, infinite
//    or outside the longitude/latitude range. The 2d key maps such values to
//    edge cells; code that hands a point to the spherical cell library (which
//    aborts the process on NaN) must check `is_finite` (geometry.hpp) first.
//  - The rectangles of `geometry_bounds` and `geo_query_bounds` are always
//    finite (a shape with a NaN or infinite coordinate, or an infinite
//    radius, gives none, so the planner falls back to a collection scan and
//    the matcher judges the shape). They are not range-checked: a
//    $centerSphere rectangle can reach past the poles.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "core/bson/value.hpp"
#include "core/query/geometry.hpp"

namespace orvandel::core {

// The coordinate when the value is a point (a position, a {x, y}-style
// document, a GeoJSON Point); none for other geometries and non-geometries.
std::optional<GeoPoint> parse_point(const Value& value);

// The bounding rectangle of a stored geometry (2dsphere keys).
std::optional<GeoRect> geometry_bounds(const Value& value);

// The bounding rectangle of a $geoWithin operand (index planning): a
// geometry, $box or $polygon by its coordinates; $center by its radius
// around the centre; $centerSphere the same with the radius converted from
// radians to degrees in both directions.
std::optional<GeoRect> geo_query_bounds(const Document& operand);

// The cell of coordinate `v` on a 2d grid of 2^bits cells per axis over
// [low, high): 0 at or below `low` (and for NaN), 2^bits - 1 at or above
// `high`, otherwise floor((v - low) / (high - low) * 2^bits). `bits` above 32
// counts as 32. The caller handles an empty range (high not above low).
std::uint64_t geo2d_cell(double v, int bits, double low, double high);

// Interleaves two cells: bit k of x to bit 2k, bit k of y to bit 2k + 1, for
// k below `bits` (at most 32); higher bits are 0.
std::uint64_t geo2d_interleave(std::uint64_t x_cell, std::uint64_t y_cell, int bits);

// The 2d keys of the lower corner (x1, y1) and the upper corner (x2, y2) of a
// rectangle; both 0 when `high` is not above `low` (NaN included).
std::pair<std::uint64_t, std::uint64_t> geo2d_box_key_range(double x1, double y1, double x2,
                                                            double y2, int bits, double low,
                                                            double high);

}  // namespace orvandel::core
