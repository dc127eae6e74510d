/*
 * Reads BSON values into planar geometries and query shapes, and computes bounding rectangles,
 * finiteness and great-circle distances. Parsing is layered: `geo_number` reads one number,
 * `parse_position` a pair of them, `parse_position_list` and `parse_ring` a list of pairs, and the
 * GeoJSON and `$`-operator readers assemble their results from those. An unreadable part makes the
 * reader of the whole give none, so a half-read geometry does not come out. Coordinates pass
 * through without range or finiteness checks, which is why `is_finite` exists as a separate test.
 */
#include "core/query/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace orvandel::core {

namespace {

// Appends the first coordinate to a non-empty ring that does not end on it.
// NaN compares unequal, so a ring holding NaN at its ends is always closed
// again; that keeps the rule the same whatever the coordinates hold.
void close_ring(GeoCoords& ring) {
  // `front` and `back` are undefined on an empty vector. A ring of one finite point already ends
  // on its first, so it stays at one point.
  if (ring.empty()) return;
  const GeoPoint first = ring.front();
  const GeoPoint last = ring.back();
  if (first.x != last.x || first.y != last.y) ring.push_back(first);
}

// Both GeoJSON polygons and `$polygon` get their rings here, so one closing rule covers them. An
// empty Array gives an empty ring, not none.
std::optional<GeoCoords> parse_ring(const Value& value) {
  std::optional<GeoCoords> ring = parse_position_list(value);
  if (ring) close_ring(*ring);
  return ring;
}

// An Array each of whose elements `parse` reads; none when one fails.
template <class T, class Parse>
std::optional<std::vector<T>> parse_each(const Value& value, Parse&& parse) {
  const Array* list = value.as_array();
  if (list == nullptr) return std::nullopt;
  // An empty Array leaves this empty and still returns a value, so a MultiLineString or
  // MultiPolygon without parts is readable.
  std::vector<T> out;
  out.reserve(list->size());
  for (const Value& element : *list) {
    std::optional<T> item = parse(element);
    if (!item) return std::nullopt;
    out.push_back(std::move(*item));
  }
  return out;
}

// {x, y}, {lng, lat} or {longitude, latitude}, first complete pair wins.
std::optional<GeoPoint> parse_named_pair(const Document& document) {
  static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
      {"x", "y"}, {"lng", "lat"}, {"longitude", "latitude"}};
  for (const auto& [x_name, y_name] : kPairs) {
    const Value* x = document.get(x_name);
    const Value* y = document.get(y_name);
    // A pair whose fields are missing or not numeric only moves the search on: {x: "a", y: 1, lng:
    // 2, lat: 3} gives (2, 3).
    if (x == nullptr || y == nullptr) continue;
    std::optional<double> xv = geo_number(*x);
    std::optional<double> yv = geo_number(*y);
    if (xv && yv) return GeoPoint{*xv, *yv};
  }
  return std::nullopt;
}

// The operand of $center / $centerSphere: [position, radius >= 0].
std::optional<std::pair<GeoPoint, double>> parse_circle(const Value& value) {
  const Array* parts = value.as_array();
  // The size test must come before the indexing below, as elsewhere in these readers.
  if (parts == nullptr || parts->size() != 2) return std::nullopt;
  std::optional<GeoPoint> centre = parse_position((*parts)[0]);
  std::optional<double> radius = geo_number((*parts)[1]);
  // `!(r >= 0)` refuses NaN as well as negative radii.
  if (!centre || !radius || !(*radius >= 0)) return std::nullopt;
  // The radius keeps the unit it was written in; `parse_legacy_shape` gives it meaning by choosing
  // `FlatCircle` or `SphereCircle`.
  return std::pair{*centre, *radius};
}

// Accepts two opposite corners in either order by sorting each axis on its own: [[3, 1], [0, 2]]
// gives x from 0 to 3 and y from 1 to 2.
std::optional<Geometry> parse_box(const Value& value) {
  const Array* corners = value.as_array();
  if (corners == nullptr || corners->size() != 2) return std::nullopt;
  std::optional<GeoPoint> a = parse_position((*corners)[0]);
  std::optional<GeoPoint> b = parse_position((*corners)[1]);
  if (!a || !b) return std::nullopt;
  // fmin/fmax take the other operand when one is NaN.
  const double lo_x = std::fmin(a->x, b->x);
  const double hi_x = std::fmax(a->x, b->x);
  const double lo_y = std::fmin(a->y, b->y);
  const double hi_y = std::fmax(a->y, b->y);
  GeoPolygon box;
  // The fifth point repeats the first, because this ring does not pass through `close_ring`.
  box.exterior = {{lo_x, lo_y}, {hi_x, lo_y}, {hi_x, hi_y}, {lo_x, hi_y}, {lo_x, lo_y}};
  return Geometry{std::move(box)};
}

std::optional<Geometry> parse_legacy_polygon(const Value& value) {
  const Array* points = value.as_array();
  // Points are counted before closing, so [[0, 0], [4, 0], [0, 4]] is accepted with three and
  // leaves `parse_ring` with four.
  if (points == nullptr || points->size() < 3) return std::nullopt;
  std::optional<GeoCoords> ring = parse_ring(value);
  if (!ring) return std::nullopt;
  return Geometry{GeoPolygon{std::move(*ring), {}}};
}

}  // namespace

// The stored type decides, not the look of the value: a numeric string or a Decimal128 gives none.
// An Int64 beyond 2^53 may round to a neighbouring double.
std::optional<double> geo_number(const Value& value) {
  if (const double* d = value.get_if<double>()) return *d;
  if (const std::int32_t* i = value.get_if<std::int32_t>()) return static_cast<double>(*i);
  if (const std::int64_t* l = value.get_if<std::int64_t>()) return static_cast<double>(*l);
  return std::nullopt;
}

std::optional<GeoPoint> parse_position(const Value& value) {
  const Array* pair = value.as_array();
  // Exactly two elements are required, so a GeoJSON position with an altitude, such as [1, 2, 30],
  // is refused instead of being cut to two.
  if (pair == nullptr || pair->size() != 2) return std::nullopt;
  std::optional<double> x = geo_number((*pair)[0]);
  std::optional<double> y = geo_number((*pair)[1]);
  if (!x || !y) return std::nullopt;
  return GeoPoint{*x, *y};
}

std::optional<GeoPoint> next_coord_pair(const Array& list, std::size_t& index) {
  if (index >= list.size()) return std::nullopt;
  // The index moves on before the element is judged, so a refused element is consumed too.
  return parse_position(list[index++]);
}

std::optional<GeoCoords> parse_position_list(const Value& value) {
  const Array* list = value.as_array();
  if (list == nullptr) return std::nullopt;
  GeoCoords coords;
  coords.reserve(list->size());
  std::size_t index = 0;
  // Each round advances `index` by one or returns, which bounds the loop by the list's size.
  while (index < list->size()) {
    std::optional<GeoPoint> point = next_coord_pair(*list, index);
    if (!point) return std::nullopt;
    coords.push_back(*point);
  }
  return coords;
}

std::optional<GeoPolygon> parse_polygon_coords(const Value& value) {
  const Array* rings = value.as_array();
  // A polygon needs at least its exterior ring; this test also keeps `front()` valid and `size() -
  // 1` from wrapping round below.
  if (rings == nullptr || rings->empty()) return std::nullopt;
  std::optional<GeoCoords> exterior = parse_ring(rings->front());
  if (!exterior) return std::nullopt;
  GeoPolygon polygon{std::move(*exterior), {}};
  polygon.interiors.reserve(rings->size() - 1);
  // Ring 0 is the exterior and the rest are holes. Whether a hole lies inside the exterior is not
  // checked here.
  for (std::size_t i = 1; i < rings->size(); ++i) {
    std::optional<GeoCoords> interior = parse_ring((*rings)[i]);
    if (!interior) return std::nullopt;
    polygon.interiors.push_back(std::move(*interior));
  }
  return polygon;
}

// Dispatches on the exact, case-sensitive type name. A known name with unreadable coordinates
// leaves its branch without returning and reaches the same final none as an unknown name.
std::optional<Geometry> parse_geojson_geometry(const Document& document) {
  const Value* type_value = document.get("type");
  const Value* coordinates = document.get("coordinates");
  if (type_value == nullptr || coordinates == nullptr) return std::nullopt;
  const std::string* type = type_value->as_string();
  if (type == nullptr) return std::nullopt;

  if (*type == "Point") {
    if (auto point = parse_position(*coordinates)) return Geometry{*point};
  } else if (*type == "LineString") {
    if (auto coords = parse_position_list(*coordinates)) {
      return Geometry{GeoLineString{std::move(*coords)}};
    }
  } else if (*type == "MultiPoint") {
    if (auto coords = parse_position_list(*coordinates)) {
      return Geometry{GeoMultiPoint{std::move(*coords)}};
    }
  } else if (*type == "Polygon") {
    if (auto polygon = parse_polygon_coords(*coordinates)) return Geometry{std::move(*polygon)};
  } else if (*type == "MultiLineString") {
    if (auto lines = parse_each<GeoCoords>(*coordinates, parse_position_list)) {
      return Geometry{GeoMultiLineString{std::move(*lines)}};
    }
  } else if (*type == "MultiPolygon") {
    if (auto polygons = parse_each<GeoPolygon>(*coordinates, parse_polygon_coords)) {
      return Geometry{GeoMultiPolygon{std::move(*polygons)}};
    }
  }
  return std::nullopt;
}

std::optional<Geometry> parse_geometry(const Value& value) {
  if (value.is_array()) {
    if (auto point = parse_position(value)) return Geometry{*point};
    return std::nullopt;
  }
  const Document* document = value.as_document();
  if (document == nullptr) return std::nullopt;
  // A string `type` commits the document to GeoJSON with no fallback: {type: "home", x: 1, y: 2}
  // gives none, while {type: 5, x: 1, y: 2} is read as the point (1, 2).
  if (const Value* type = document->get("type"); type != nullptr && type->is_string()) {
    return parse_geojson_geometry(*document);
  }
  if (auto point = parse_named_pair(*document)) return Geometry{*point};
  return std::nullopt;
}

// The order of the tests here decides, not the order of fields in the operand. Once a key is
// chosen, a malformed operand gives none and later keys are not tried; only a `$geometry` that is
// not a Document is passed over.
std::optional<LegacyShape> parse_legacy_shape(const Document& document) {
  if (const Value* geometry = document.get("$geometry");
      geometry != nullptr && geometry->is_document()) {
    if (auto parsed = parse_geojson_geometry(*geometry->as_document())) {
      return LegacyShape{std::move(*parsed)};
    }
    return std::nullopt;
  }
  if (const Value* box = document.get("$box")) {
    if (auto parsed = parse_box(*box)) return LegacyShape{std::move(*parsed)};
    return std::nullopt;
  }
  if (const Value* polygon = document.get("$polygon")) {
    if (auto parsed = parse_legacy_polygon(*polygon)) return LegacyShape{std::move(*parsed)};
    return std::nullopt;
  }
  if (const Value* center = document.get("$center")) {
    if (auto circle = parse_circle(*center)) {
      return LegacyShape{FlatCircle{circle->first, circle->second}};
    }
    return std::nullopt;
  }
  if (const Value* center = document.get("$centerSphere")) {
    if (auto circle = parse_circle(*center)) {
      return LegacyShape{SphereCircle{circle->first, circle->second}};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<GeoRect> bounding_rect(const Geometry& geometry) {
  std::optional<GeoRect> rect;
  for_each_coord(geometry, [&rect](const GeoPoint& p) {
    if (!rect) {
      // The first coordinate seeds all four sides; starting from zeros would pull the origin into
      // the rectangle. The points (1, 5) and (3, 2) give (1, 2, 3, 5).
      rect = GeoRect{p.x, p.y, p.x, p.y};
    } else {
      rect->min_x = std::min(rect->min_x, p.x);
      rect->min_y = std::min(rect->min_y, p.y);
      rect->max_x = std::max(rect->max_x, p.x);
      rect->max_y = std::max(rect->max_y, p.y);
    }
    return true;
  });
  return rect;
}

bool is_finite(const GeoPoint& point) { return std::isfinite(point.x) && std::isfinite(point.y); }

// A geometry without coordinates counts as finite, since the walk finds nothing to refuse. The
// first non-finite coordinate ends it.
bool is_finite(const Geometry& geometry) {
  return for_each_coord(geometry, [](const GeoPoint& p) { return is_finite(p); });
}

HaversineFrom::HaversineFrom(const GeoPoint& origin)
    : origin_(origin), cos_origin_lat_(std::cos(origin.y * kDegreesToRadians)) {}

double HaversineFrom::radians(const GeoPoint& to) const {
  const double k = kDegreesToRadians;
  const double sin_lat = std::sin((to.y - origin_.y) * k / 2);
  // Longitudes need no wrapping, because the squared sine repeats every 360 degrees: from 179 to
  // -179 the half difference is -179 degrees, whose squared sine equals that of 1 degree, so the
  // points count as 2 degrees apart.
  const double sin_lng = std::sin((to.x - origin_.x) * k / 2);
  double h = sin_lat * sin_lat + std::cos(to.y * k) * cos_origin_lat_ * sin_lng * sin_lng;
  // Clamp rounding excursions; NaN passes through (both tests are false).
  if (h < 0) h = 0;
  // Above 1, `asin` would return NaN for points nearly opposite each other; the clamp gives pi
  // instead.
  if (h > 1) h = 1;
  return 2 * std::asin(std::sqrt(h));
}

}  // namespace orvandel::core
