/*
 * Reduces stored values and query shapes to points, finite rectangles and 2d grid keys for the
 * geospatial indexes. The rectangle functions parse first and give none when parsing fails or a
 * number is not finite. For keys, geo2d_box_key_range turns each corner into two cells with
 * geo2d_cell and merges them with geo2d_interleave.
 */
#include "core/query/geo_index.hpp"

#include <algorithm>
#include <cmath>

namespace orvandel::core {

namespace {

constexpr int kMaxGeo2dBits = 32;

// Keeps the shifts below defined: at 32 bits the highest key position is 2 * 31 + 1 = 63, the last
// one in 64 bits.
int clamp_bits(int bits) { return std::clamp(bits, 0, kMaxGeo2dBits); }

bool is_finite(const GeoRect& rect) {
  return std::isfinite(rect.min_x) && std::isfinite(rect.min_y) && std::isfinite(rect.max_x) &&
         std::isfinite(rect.max_y);
}

std::optional<GeoRect> finite_bounds(const Geometry& geometry) {
  if (!is_finite(geometry)) return std::nullopt;
  return bounding_rect(geometry);
}

GeoRect square_around(const GeoPoint& centre, double half_width) {
  return {centre.x - half_width, centre.y - half_width, centre.x + half_width,
          centre.y + half_width};
}

}  // namespace

std::optional<GeoPoint> parse_point(const Value& value) {
  std::optional<Geometry> geometry = parse_geometry(value);
  if (!geometry) return std::nullopt;
  if (const GeoPoint* point = std::get_if<GeoPoint>(&*geometry)) return *point;
  return std::nullopt;
}

std::optional<GeoRect> geometry_bounds(const Value& value) {
  std::optional<Geometry> geometry = parse_geometry(value);
  if (!geometry) return std::nullopt;
  return finite_bounds(*geometry);
}

std::optional<GeoRect> geo_query_bounds(const Document& operand) {
  std::optional<LegacyShape> shape = parse_legacy_shape(operand);
  if (!shape) return std::nullopt;
  std::optional<GeoRect> rect;
  if (const Geometry* geometry = std::get_if<Geometry>(&*shape)) {
    rect = finite_bounds(*geometry);
  } else if (const FlatCircle* circle = std::get_if<FlatCircle>(&*shape)) {
    rect = square_around(circle->centre, circle->radius);
  } else {
    const SphereCircle& sphere = std::get<SphereCircle>(*shape);
    rect = square_around(sphere.centre, sphere.radius * kRadiansToDegrees);
  }
  // Needed for the circles, whose centre and radius were not checked above; a geometry already
  // was.
  if (rect && !is_finite(*rect)) return std::nullopt;
  return rect;
}

std::uint64_t geo2d_cell(double v, int bits, double low, double high) {
  bits = clamp_bits(bits);
  // For v = 45 on [-180, 180) with 2 bits, t is 225 / 360 = 0.625, and 0.625 * 4 = 2.5 gives cell
  // 2.
  const double t = (v - low) / (high - low);
  const std::uint64_t cells = std::uint64_t{1} << bits;
  if (!(t > 0)) return 0;  // at or below the range, or NaN
  // Without this, v = high would give 2^bits, whose only set bit geo2d_interleave drops, turning
  // the last cell into cell 0.
  if (t >= 1) return cells - 1;
  // t is in (0, 1), so the product is below 2^32 and the cast is defined.
  return static_cast<std::uint64_t>(t * static_cast<double>(cells));
}

std::uint64_t geo2d_interleave(std::uint64_t x_cell, std::uint64_t y_cell, int bits) {
  bits = clamp_bits(bits);
  std::uint64_t key = 0;
  // With 2 bits, x = 2 sets key bit 2 and y = 1 sets key bit 1, so the key is 6.
  for (int k = 0; k < bits; ++k) {
    key |= ((x_cell >> k) & 1U) << (2 * k);
    key |= ((y_cell >> k) & 1U) << (2 * k + 1);
  }
  return key;
}

std::pair<std::uint64_t, std::uint64_t> geo2d_box_key_range(double x1, double y1, double x2,
                                                            double y2, int bits, double low,
                                                            double high) {
  if (!(high > low)) return {0, 0};
  auto key = [&](double x, double y) {
    return geo2d_interleave(geo2d_cell(x, bits, low, high), geo2d_cell(y, bits, low, high), bits);
  };
  // With x1 <= x2 and y1 <= y2, the key of each cell in the box lies between these two, but so can
  // others: cells (1, 0) to (1, 1) give 1 to 3, which includes key 2 of cell (0, 1).
  return {key(x1, y1), key(x2, y2)};
}

}  // namespace orvandel::core
