#include "core/query/geo_predicates.hpp"

#include <cmath>

#include "core/query/geometry.hpp"
#include "core/query/geos_relate.hpp"

namespace orvandel::core {

namespace {

// Distance bounds of one $near query; a bound is absent when not given.
struct DistanceBounds {
  std::optional<double> max;
  std::optional<double> min;
};

// Calls `decide(geometry)` for every present candidate that parses as a
// geometry, in order; the first answer other than false ends the search.
template <class Decide>
Outcome<bool> first_deciding_geometry(const PathValues& path_values, Decide&& decide) {
  for (const Value* candidate : path_values) {
    if (candidate == nullptr) continue;
    std::optional<Geometry> geometry = parse_geometry(*candidate);
    if (!geometry) continue;
    Outcome<bool> r = decide(*geometry);
    if (r != false) return r;
  }
  return false;
}

// Spherical distance test in meters. The comparisons are written so that a
// NaN distance passes both bounds.
Outcome<bool> near_sphere(const PathValues& path_values, const GeoPoint& origin,
                          const DistanceBounds& bounds) {
  const HaversineFrom from(origin);
  return first_deciding_geometry(path_values, [&](const Geometry& g) -> Outcome<bool> {
    const GeoPoint* p = std::get_if<GeoPoint>(&g);
    if (p == nullptr) return false;
    const double d = from.meters(*p);
    if (bounds.max && d > *bounds.max) return false;
    if (bounds.min && d < *bounds.min) return false;
    return true;
  });
}

// Flat distance test in coordinate units: a NaN distance passes the maximum
// but not the minimum.
Outcome<bool> near_flat(const PathValues& path_values, const GeoPoint& origin,
                        const DistanceBounds& bounds) {
  return first_deciding_geometry(path_values, [&](const Geometry& g) -> Outcome<bool> {
    const GeoPoint* p = std::get_if<GeoPoint>(&g);
    if (p == nullptr) return false;
    const double d = std::sqrt((origin.x - p->x) * (origin.x - p->x) +
                               (origin.y - p->y) * (origin.y - p->y));
    if (bounds.max && d > *bounds.max) return false;
    if (bounds.min && !(d >= *bounds.min)) return false;
    return true;
  });
}

Outcome<bool> near_geojson(const PathValues& path_values, const Document& operand,
                           const Value* max_beside, const Value* min_beside) {
  const Value* geometry = operand.get("$geometry");
  const Document* point_doc = geometry != nullptr ? geometry->as_document() : nullptr;
  if (point_doc == nullptr) return unsupported;
  const Value* type = point_doc->get("type");
  const Value* coordinates = point_doc->get("coordinates");
  if (type == nullptr || type->as_string() == nullptr || *type->as_string() != "Point" ||
      coordinates == nullptr) {
    return unsupported;
  }
  std::optional<GeoPoint> origin = parse_position(*coordinates);
  if (!origin) return unsupported;
  DistanceArg max = optional_distance_arg(operand.get("$maxDistance"));
  DistanceArg min = optional_distance_arg(operand.get("$minDistance"));
  if (!max.supported || !min.supported) return unsupported;
  // Bounds beside a GeoJSON operand have no agreed unit; ignoring them would
  // return points the query excludes, so the host decides.
  if (max_beside != nullptr || min_beside != nullptr) return unsupported;
  return near_sphere(path_values, *origin, {max.value, min.value});
}

Outcome<bool> near_legacy(const PathValues& path_values, const Array& operand,
                          const Value* max_beside, const Value* min_beside, bool spherical) {
  if (operand.size() != 2 && operand.size() != 3) return unsupported;
  std::optional<double> x = geo_number(operand[0]);
  std::optional<double> y = geo_number(operand[1]);
  if (!x || !y) return unsupported;
  DistanceBounds bounds;
  if (operand.size() == 3) {
    bounds.max = geo_number(operand[2]);
    if (!bounds.max) return unsupported;
  }
  if (max_beside != nullptr) {
    bounds.max = geo_number(*max_beside);
    if (!bounds.max) return unsupported;
  }
  if (min_beside != nullptr) {
    bounds.min = geo_number(*min_beside);
    if (!bounds.min) return unsupported;
  }
  const GeoPoint origin{*x, *y};
  if (!spherical) return near_flat(path_values, origin, bounds);
  // Radians on the unit sphere to meters on the earth.
  if (bounds.max) *bounds.max *= kEarthRadiusMeters;
  if (bounds.min) *bounds.min *= kEarthRadiusMeters;
  return near_sphere(path_values, origin, bounds);
}

// Every coordinate passes `inside`; vacuously true without coordinates.
template <class Inside>
Outcome<bool> all_coords(const Geometry& g, Inside&& inside) {
  return for_each_coord(g, inside);
}

// DE-9IM of each candidate geometry against the shape; `holds` decides. The
// GEOS side is built on the first candidate geometry: most documents of a
// scan may have none, and they need no GEOS context.
template <class Holds>
Outcome<bool> relate_path_values(const PathValues& path_values, const Geometry& shape,
                                 Holds&& holds) {
  std::optional<PlanarRelate> relate;
  return first_deciding_geometry(path_values, [&](const Geometry& g) -> Outcome<bool> {
    if (!relate) relate.emplace(shape);
    std::optional<De9im> m = relate->relate(g);
    if (!m) return unsupported;
    return holds(*m);
  });
}

}  // namespace

DistanceArg optional_distance_arg(const Value* value) {
  if (value == nullptr) return {};
  std::optional<double> number = geo_number(*value);
  if (!number) return {false, std::nullopt};
  return {true, number};
}

Outcome<bool> match_near(const PathValues& path_values, const Value& operand,
                         const Value* max_distance, const Value* min_distance, bool spherical) {
  if (const Document* document = operand.as_document()) {
    return near_geojson(path_values, *document, max_distance, min_distance);
  }
  if (const Array* array = operand.as_array()) {
    return near_legacy(path_values, *array, max_distance, min_distance, spherical);
  }
  return unsupported;
}

Outcome<bool> match_geo_within(const PathValues& path_values, const Value& operand) {
  const Document* document = operand.as_document();
  if (document == nullptr) return unsupported;
  std::optional<LegacyShape> shape = parse_legacy_shape(*document);
  if (!shape) return unsupported;

  if (const FlatCircle* circle = std::get_if<FlatCircle>(&*shape)) {
    const double r2 = circle->radius * circle->radius;
    const GeoPoint c = circle->centre;
    return first_deciding_geometry(path_values, [&](const Geometry& g) -> Outcome<bool> {
      return all_coords(g, [&](const GeoPoint& p) {
        return (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y) <= r2;
      });
    });
  }
  if (const SphereCircle* circle = std::get_if<SphereCircle>(&*shape)) {
    const HaversineFrom from(circle->centre);
    const double r = circle->radius;
    return first_deciding_geometry(path_values, [&](const Geometry& g) -> Outcome<bool> {
      return all_coords(g, [&](const GeoPoint& p) { return from.radians(p) <= r; });
    });
  }

  return relate_path_values(path_values, std::get<Geometry>(*shape),
                            [](const De9im& m) { return m.within(); });
}

Outcome<bool> match_geo_intersects(const PathValues& path_values, const Value& operand) {
  const Document* document = operand.as_document();
  if (document == nullptr || !document->contains("$geometry")) return unsupported;
  std::optional<LegacyShape> shape = parse_legacy_shape(*document);
  if (!shape || !std::holds_alternative<Geometry>(*shape)) return unsupported;

  return relate_path_values(path_values, std::get<Geometry>(*shape),
                            [](const De9im& m) { return m.intersects(); });
}

}  // namespace orvandel::core
