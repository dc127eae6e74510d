// Geometries read out of BSON values: GeoJSON objects, legacy coordinate
// pairs and the legacy query shapes ($box, $polygon, $center, $centerSphere),
// with the flat and spherical distances the geospatial operators use.
//
// Contract:
//  - Every function is pure and never fails: what cannot be read gives none.
//  - Coordinates are taken as they are stored: they may be NaN, infinite or
//    outside the longitude/latitude range. Callers that hand coordinates to a
//    library that aborts on such input (the spherical cell library) must test
//    `is_finite` first; the relate wrapper (geos_relate.hpp) does so itself.
//  - A Polygon's rings are closed when it is built: a non-empty ring whose
//    last coordinate differs from its first (NaN counting as different) gets
//    its first coordinate appended.
#pragma once

#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/bson/value.hpp"

namespace orvandel::core {

// One coordinate: x is the longitude and y the latitude (degrees) for GeoJSON
// and for every spherical calculation; plain plane units otherwise.
struct GeoPoint {
  double x = 0;
  double y = 0;
  bool operator==(const GeoPoint&) const = default;
};

// A list of coordinates: a line string's points or a polygon ring.
using GeoCoords = std::vector<GeoPoint>;

struct GeoLineString {
  GeoCoords coords;
  bool operator==(const GeoLineString&) const = default;
};

struct GeoPolygon {
  GeoCoords exterior;
  std::vector<GeoCoords> interiors;
  bool operator==(const GeoPolygon&) const = default;
};

struct GeoMultiPoint {
  GeoCoords points;
  bool operator==(const GeoMultiPoint&) const = default;
};

struct GeoMultiLineString {
  std::vector<GeoCoords> lines;
  bool operator==(const GeoMultiLineString&) const = default;
};

struct GeoMultiPolygon {
  std::vector<GeoPolygon> polygons;
  bool operator==(const GeoMultiPolygon&) const = default;
};

// There is no GeometryCollection.
using Geometry = std::variant<GeoPoint, GeoLineString, GeoPolygon, GeoMultiPoint,
                              GeoMultiLineString, GeoMultiPolygon>;

// A rectangle (min x, min y, max x, max y).
struct GeoRect {
  double min_x = 0;
  double min_y = 0;
  double max_x = 0;
  double max_y = 0;
  bool operator==(const GeoRect&) const = default;
};

// $center: radius in coordinate units.
struct FlatCircle {
  GeoPoint centre;
  double radius = 0;
};

// $centerSphere: centre in degrees, radius in radians.
struct SphereCircle {
  GeoPoint centre;
  double radius = 0;
};

// The shape of a $geoWithin or $geoIntersects operand.
using LegacyShape = std::variant<Geometry, FlatCircle, SphereCircle>;

inline constexpr double kEarthRadiusMeters = 6378100.0;
inline constexpr double kDegreesToRadians = 0.017453292519943295;
inline constexpr double kRadiansToDegrees = 57.29577951308232;

// A Double, Int32 or Int64 as a double; none for every other type.
std::optional<double> geo_number(const Value& value);

// An Array of exactly two numbers.
std::optional<GeoPoint> parse_position(const Value& value);

// Reads one position from a list of positions (`list[index]`), advancing
// `index`; none when the element is not a position, which makes the whole
// list invalid for the callers.
std::optional<GeoPoint> next_coord_pair(const Array& list, std::size_t& index);

// An Array all of whose elements are positions.
std::optional<GeoCoords> parse_position_list(const Value& value);

// The geometry of a stored value: a position, a GeoJSON object, or a
// document with numeric x/y, lng/lat or longitude/latitude fields.
std::optional<Geometry> parse_geometry(const Value& value);

// A GeoJSON object {type, coordinates}.
std::optional<Geometry> parse_geojson_geometry(const Document& document);

// GeoJSON polygon coordinates: an exterior ring and interior rings, closed.
std::optional<GeoPolygon> parse_polygon_coords(const Value& value);

// The query shape of a $geoWithin / $geoIntersects operand, read from the
// first of "$geometry" (when it holds a Document), "$box", "$polygon",
// "$center", "$centerSphere" that the operand holds.
std::optional<LegacyShape> parse_legacy_shape(const Document& document);

// Calls `visit(const GeoPoint&)` for every coordinate of the geometry, rings
// in ring order; stops early and returns false when `visit` returns false.
template <class Visit>
bool for_each_coord(const Geometry& geometry, Visit&& visit);

// The bounding rectangle; none without coordinates. Meaningful only for a
// geometry that `is_finite`.
std::optional<GeoRect> bounding_rect(const Geometry& geometry);

// Every coordinate is a finite number.
bool is_finite(const GeoPoint& point);
bool is_finite(const Geometry& geometry);

// Great-circle distances from one (longitude, latitude) point in degrees, by
// the haversine formula with h clamped to [0, 1]; NaN in, NaN out. The
// origin's cosine is computed once, not per candidate.
class HaversineFrom {
 public:
  explicit HaversineFrom(const GeoPoint& origin);
  double radians(const GeoPoint& to) const;
  // On a sphere of kEarthRadiusMeters.
  double meters(const GeoPoint& to) const { return radians(to) * kEarthRadiusMeters; }

 private:
  GeoPoint origin_;
  double cos_origin_lat_;
};

// ---- implementation of the template ----

namespace geo_detail {
template <class Visit>
bool visit_coords(const GeoCoords& coords, Visit& visit) {
  for (const GeoPoint& p : coords) {
    if (!visit(p)) return false;
  }
  return true;
}
template <class Visit>
bool visit_polygon(const GeoPolygon& polygon, Visit& visit) {
  if (!visit_coords(polygon.exterior, visit)) return false;
  for (const GeoCoords& ring : polygon.interiors) {
    if (!visit_coords(ring, visit)) return false;
  }
  return true;
}
template <class Visit>
struct CoordWalker {
  Visit& visit;
  bool operator()(const GeoPoint& p) { return visit(p); }
  bool operator()(const GeoLineString& line) { return visit_coords(line.coords, visit); }
  bool operator()(const GeoPolygon& polygon) { return visit_polygon(polygon, visit); }
  bool operator()(const GeoMultiPoint& points) { return visit_coords(points.points, visit); }
  bool operator()(const GeoMultiLineString& lines) {
    for (const GeoCoords& line : lines.lines) {
      if (!visit_coords(line, visit)) return false;
    }
    return true;
  }
  bool operator()(const GeoMultiPolygon& polygons) {
    for (const GeoPolygon& polygon : polygons.polygons) {
      if (!visit_polygon(polygon, visit)) return false;
    }
    return true;
  }
};
}  // namespace geo_detail

template <class Visit>
bool for_each_coord(const Geometry& geometry, Visit&& visit) {
  return std::visit(geo_detail::CoordWalker<std::remove_reference_t<Visit>>{visit}, geometry);
}

}  // namespace orvandel::core
