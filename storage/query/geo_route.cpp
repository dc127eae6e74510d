/*
 * Plans index scans for a filter that is a single $geoWithin predicate on one field. The filter is
 * taken apart first; then a 2d index on the field is tried, and after it a 2dsphere index. The
 * shape becomes one key range for a 2d index, or one key per covering cell for a 2dsphere index.
 * Both reach more than the shape itself, so the routes leave exact unset and the matcher decides.
 * nullopt at any stage means no geospatial route.
 */
#include "storage/query/geo_route.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "core/query/geo_cells.hpp"
#include "core/query/geo_index.hpp"
#include "storage/index/geo_keys.hpp"

namespace orvandel::storage {

namespace {

using core::Document;
using core::GeoRect;

// Rounding of the circle tests against the corners of their squares.
constexpr double kRelativeMargin = 1e-9;

// The margin grows with the size of the value, and the added 1.0 keeps it above zero at v = 0. For
// v = 100 it is 101 * 1e-9, so the lower side moves to 99.999999899.
double widen_down(double v) { return v - (std::abs(v) + 1.0) * kRelativeMargin; }
double widen_up(double v) { return v + (std::abs(v) + 1.0) * kRelativeMargin; }

// Sides in order (a negative $center radius gives a square drawn inside
// out), widened.
GeoRect widened(const GeoRect& r) {
  // A centre at x = 2 with radius -1 gives min_x = 3 and max_x = 1. Taking min and max restores 1
  // to 3 before widening; otherwise the margins would be applied to the wrong sides.
  return {widen_down(std::min(r.min_x, r.max_x)), widen_down(std::min(r.min_y, r.max_y)),
          widen_up(std::max(r.min_x, r.max_x)), widen_up(std::max(r.min_y, r.max_y))};
}

Document one_field_pattern(std::string_view field, std::string_view kind) {
  Document key;
  key.append(std::string(field), core::Value(kind));
  return key;
}

std::optional<std::vector<IndexScan>> geo2d_scans(const Geo2dParams& params,
                                                  const Document& shape) {
  std::optional<GeoRect> rect;
  std::optional<core::LegacyShape> parsed = core::parse_legacy_shape(shape);
  if (!parsed) return std::nullopt;
  // A circle on the sphere needs bounds worked out in degrees from its centre and radius; other
  // shapes use their plane bounds, widened here.
  if (const auto* cap = std::get_if<core::SphereCircle>(&*parsed)) {
    rect = core::cap_bounds_degrees(cap->centre, cap->radius);
  } else {
    rect = core::geo_query_bounds(shape);
    if (rect) rect = widened(*rect);
  }
  if (!rect) return std::nullopt;
  // The whole box becomes a single range of keys from low to high, computed with the index's own
  // bits, min and max, since its entries are filed by those parameters.
  const auto [low, high] = core::geo2d_box_key_range(
      rect->min_x, rect->min_y, rect->max_x, rect->max_y, static_cast<int>(params.bits),
      params.min, params.max);
  IndexBounds bounds;
  bounds.lower = geo_key_bytes(low);
  bounds.upper = geo_key_bytes(high);
  std::vector<IndexScan> scans;
  scans.emplace_back(RangeScan{std::move(bounds)});
  // Entries under kGeo2dUnplacedKey are read whatever the shape is. The range is derived from the
  // box alone, so without this scan a matching record filed there could be missed.
  scans.emplace_back(KeyScan{core::Bytes(kGeo2dUnplacedKey), false});
  return scans;
}

std::optional<std::vector<IndexScan>> sphere_scans(const Document& shape) {
  std::optional<core::LegacyShape> parsed = core::parse_legacy_shape(shape);
  if (!parsed) return std::nullopt;
  std::optional<std::vector<core::CellId>> cells;
  if (const auto* cap = std::get_if<core::SphereCircle>(&*parsed)) {
    cells = core::query_cap_cells(cap->centre, cap->radius);
  } else if (std::optional<GeoRect> rect = core::geo_query_bounds(shape)) {
    // Sides put in order, not widened here: the covering widens itself, and
    // a rectangle past the range stays refused.
    cells = core::query_rect_cells({std::min(rect->min_x, rect->max_x),
                                    std::min(rect->min_y, rect->max_y),
                                    std::max(rect->min_x, rect->max_x),
                                    std::max(rect->min_y, rect->max_y)});
  }
  // No covering means that the index cannot serve this shape, so the route is refused instead of
  // being built from a partial set of cells.
  if (!cells) return std::nullopt;
  std::vector<IndexScan> scans;
  scans.reserve(cells->size());
  // Each cell is looked up as a full key, not as a prefix. A record filed under several of these
  // cells turns up in several scans, and the repeats are dropped when the plan runs.
  for (core::CellId cell : *cells) scans.emplace_back(KeyScan{geo_key_bytes(cell), false});
  return scans;
}

}  // namespace

std::optional<Geo2dIndexRef> find_2d_index_on_field(const std::vector<IndexSpec>& specs,
                                                     std::string_view field) {
  for (const IndexSpec& spec : specs) {
    std::optional<Geo2dParams> params = geo2d_params(spec.key, spec.options);
    // The first spec in catalog order wins when several 2d indexes name the field.
    if (params && params->field == field) return Geo2dIndexRef{spec.name, std::move(*params)};
  }
  return std::nullopt;
}

std::optional<std::string> find_2dsphere_index_on_field(const std::vector<IndexSpec>& specs,
                                                        std::string_view field) {
  for (const IndexSpec& spec : specs) {
    // A pattern that also names a 2d field files 2d keys.
    if (geo2d_params(spec.key, spec.options)) continue;
    for (const core::Field& f : spec.key) {
      // Ordinary key fields such as 1 or -1 are not strings, so as_string gives null and they are
      // passed over. With {a: "2dsphere", b: "2dsphere"} the index is found for a but not for b.
      const std::string* s = f.value.as_string();
      if (s == nullptr || *s != "2dsphere") continue;
      if (f.name == field) return spec.name;
      break;  // only the first 2dsphere field is indexed
    }
  }
  return std::nullopt;
}

std::optional<GeoWithinFilter> one_field_geo_within(const Document& filter) {
  // Filters with further top-level fields get no route here, even if one of them is a $geoWithin.
  if (filter.size() != 1) return std::nullopt;
  const core::Field& only = filter.at(0);
  const Document* predicate = only.value.as_document();
  if (predicate == nullptr || predicate->empty()) return std::nullopt;
  // With a field that is not an operator the predicate is an equality with
  // the whole document, which the shape says nothing about.
  for (const core::Field& f : *predicate) {
    if (!f.name.starts_with('$')) return std::nullopt;
  }
  const core::Value* within = predicate->get("$geoWithin");
  // Other operators may stand beside $geoWithin, as in {loc: {$geoWithin: S, $exists: true}}. They
  // can only narrow the result, so the shape alone still reaches every match.
  if (within == nullptr || !within->is_document()) return std::nullopt;
  // The shape is a pointer into the filter, not a copy, so the filter must outlive the returned
  // value.
  return GeoWithinFilter{only.name, within->as_document()};
}

std::optional<IndexScanRoute> geo_within_route(const std::vector<IndexSpec>& specs,
                                               const Document& filter) {
  const std::optional<GeoWithinFilter> within = one_field_geo_within(filter);
  if (!within) return std::nullopt;
  if (std::optional<Geo2dIndexRef> index = find_2d_index_on_field(specs, within->field)) {
    // When the 2d index cannot serve the shape, control falls through to the 2dsphere search
    // instead of giving up.
    if (auto scans = geo2d_scans(index->params, *within->shape)) {
      // Geospatial entries: a record may have one per cell of its shape.
      return IndexScanRoute{index->name, one_field_pattern(within->field, "2d"),
                            std::move(*scans), true};
    }
  }
  if (std::optional<std::string> name = find_2dsphere_index_on_field(specs, within->field)) {
    if (auto scans = sphere_scans(*within->shape)) {
      // The pattern names only the geospatial field, even if the index has more. The final true
      // marks the route multikey, which makes the plan drop repeated records.
      return IndexScanRoute{std::move(*name), one_field_pattern(within->field, "2dsphere"),
                            std::move(*scans), true};
    }
  }
  return std::nullopt;
}

}  // namespace orvandel::storage
