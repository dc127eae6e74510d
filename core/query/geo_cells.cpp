#include "core/query/geo_cells.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <s2/r1interval.h>
#include <s2/s1angle.h>
#include <s2/s1interval.h>
#include <s2/s2cap.h>
#include <s2/s2cell_id.h>
#include <s2/s2latlng.h>
#include <s2/s2latlng_rect.h>
#include <s2/s2region_coverer.h>

namespace orvandel::core {

namespace {

// About 11 cm on the earth: far above the rounding of the degree-radian
// conversions and the size of a leaf cell, far below any useful region.
constexpr double kQueryMarginRadians = 1e-6 * kDegreesToRadians;
// Rounding of the matcher's haversine distance against the cap's angle.
constexpr double kCapSlackRadians = 1e-12;

bool finite(const GeoPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool in_range(const GeoRect& r) {
  return std::isfinite(r.min_x) && std::isfinite(r.min_y) && std::isfinite(r.max_x) &&
         std::isfinite(r.max_y) && -180.0 <= r.min_x && r.min_x <= r.max_x && r.max_x <= 180.0 &&
         -90.0 <= r.min_y && r.min_y <= r.max_y && r.max_y <= 90.0;
}

// The degree rectangle in radians; the caller checked `in_range`. Clamped so
// that rounding at +-180 / +-90 cannot make it invalid.
S2LatLngRect radians_rect(const GeoRect& r) {
  auto lat = [](double degrees) {
    return std::clamp(degrees * kDegreesToRadians, -M_PI_2, M_PI_2);
  };
  auto lng = [](double degrees) { return std::clamp(degrees * kDegreesToRadians, -M_PI, M_PI); };
  return S2LatLngRect(R1Interval(lat(r.min_y), lat(r.max_y)),
                      S1Interval(lng(r.min_x), lng(r.max_x)));
}

S2Point unit_vector(const GeoPoint& p) {
  const double lng = p.x * kDegreesToRadians;
  const double lat = p.y * kDegreesToRadians;
  return S2Point(std::cos(lat) * std::cos(lng), std::cos(lat) * std::sin(lng), std::sin(lat));
}

void append_with_ancestors(S2CellId cell, std::vector<CellId>& out,
                           std::unordered_set<CellId>& seen) {
  while (true) {
    // Once one ancestor is present, all coarser ones are too.
    if (!seen.insert(cell.id()).second) return;
    out.push_back(cell.id());
    if (cell.level() == 0) return;
    cell = cell.parent();
  }
}

std::vector<CellId> covering_with_ancestors(const S2Region& region) {
  S2RegionCoverer::Options options;
  options.set_min_level(kCoveringMinLevel);
  options.set_max_level(kCoveringMaxLevel);
  options.set_level_mod(1);
  options.set_max_cells(kCoveringMaxCells);
  S2RegionCoverer coverer(options);
  std::vector<S2CellId> cells;
  coverer.GetCovering(region, &cells);
  std::vector<CellId> out;
  std::unordered_set<CellId> seen;
  for (S2CellId cell : cells) append_with_ancestors(cell, out, seen);
  return out;
}

S2LatLngRect widened(const S2LatLngRect& rect) {
  return rect.Expanded(S2LatLng::FromRadians(kQueryMarginRadians, kQueryMarginRadians))
      .PolarClosure();
}

std::optional<S2LatLngRect> cap_rect(const GeoPoint& centre, double radius) {
  if (!finite(centre) || !std::isfinite(radius)) return std::nullopt;
  // A negative radius holds no point, but a geometry without coordinates is
  // within every circle: cover the centre so that such documents (filed
  // under every face) are still reached.
  const double r = std::min(std::max(radius, 0.0) * (1 + 1e-9) + kCapSlackRadians, M_PI);
  const S2Cap cap(unit_vector(centre).Normalize(), S1Angle::Radians(r));
  return widened(cap.GetRectBound());
}

}  // namespace

std::optional<std::vector<CellId>> point_cell_ids(const GeoPoint& point) {
  if (!finite(point)) return std::nullopt;
  std::vector<CellId> out;
  out.reserve(S2CellId::kMaxLevel + 1);
  S2CellId cell(unit_vector(point));
  while (true) {
    out.push_back(cell.id());
    if (cell.level() == 0) break;
    cell = cell.parent();
  }
  return out;
}

std::optional<std::vector<CellId>> rect_cell_covering(const GeoRect& rect) {
  if (!in_range(rect)) return std::nullopt;
  return covering_with_ancestors(radians_rect(rect));
}

std::array<CellId, 6> face_cell_ids() {
  std::array<CellId, 6> out{};
  for (int face = 0; face < 6; ++face) out[face] = S2CellId::FromFace(face).id();
  return out;
}

std::optional<std::vector<CellId>> query_rect_cells(const GeoRect& rect) {
  if (!in_range(rect)) return std::nullopt;
  return covering_with_ancestors(widened(radians_rect(rect)));
}

std::optional<std::vector<CellId>> query_cap_cells(const GeoPoint& centre, double radius) {
  std::optional<S2LatLngRect> rect = cap_rect(centre, radius);
  if (!rect) return std::nullopt;
  return covering_with_ancestors(*rect);
}

std::optional<GeoRect> cap_bounds_degrees(const GeoPoint& centre, double radius) {
  std::optional<S2LatLngRect> rect = cap_rect(centre, radius);
  if (!rect) return std::nullopt;
  GeoRect out{-180.0, rect->lat_lo().degrees(), 180.0, rect->lat_hi().degrees()};
  if (!rect->lng().is_full() && !rect->lng().is_inverted()) {
    out.min_x = rect->lng_lo().degrees();
    out.max_x = rect->lng_hi().degrees();
  }
  return out;
}

}  // namespace orvandel::core
